#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGTERM, SIGINT and SIGHUP (logout, Ctrl-C, the
// terminal closed), so that the shut-down runs as when the window is
// closed. The handler only writes a byte to a socket; the event loop reads
// it and quits. A SIGHUP ignored at start (nohup) stays ignored.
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
    QList<int> m_handled;
};
