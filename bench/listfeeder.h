#pragma once

#include <QObject>
#include <QString>

// Carries the desk controller's signals that reach the device lists, and is
// wired to the window's root functions by name, as the controller is, so the
// benchmark calls them the way the program does.
class ListFeeder : public QObject
{
    Q_OBJECT

public:
    explicit ListFeeder(QObject *p_qmlRoot, QObject *p_parent = nullptr);

    // False when the window lacks one of the functions by its signature.
    bool isWired() const { return m_wired; }

signals:
    void deskDetailsChanged(const QString &p_name, const QString &p_phoneNumber,
                            const QString &p_company, const QString &p_customerNumber,
                            const QString &p_mail, int p_supportSessions, bool p_valid);
    void supportRequestAdded(const QString &p_serial, const QString &p_partNumber,
                             const QString &p_osVersion, const QString &p_quorelVersion,
                             const QString &p_projectVersion, const QString &p_message,
                             const QString &p_clientUUID, const QString &p_connectionUUID,
                             bool p_clientConnected);
    void pairingReceived(const QString &p_serial, const QString &p_partNumber,
                         const QString &p_osVersion, const QString &p_quorelVersion,
                         const QString &p_projectVersion, const QString &p_clientUUID,
                         const QString &p_connectionUUID, bool p_clientConnected);
    void activeSessionsChanged(int p_activeSessions);
    void clientHasActiveSession(const QString &p_clientUUID, bool p_hasActiveSessions);

private:
    bool m_wired = true;
};
