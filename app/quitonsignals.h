#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGTERM and SIGINT (logout, Ctrl-C), so that the
// shut-down runs as when the window is closed. The handler only writes a
// byte to a socket; the event loop reads it and quits.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *p_parent = nullptr);
    ~QuitOnSignals() override;

private:
    static void handleSignal(int p_signal);
    void quit();

    QSocketNotifier *m_notifier = nullptr;
};
