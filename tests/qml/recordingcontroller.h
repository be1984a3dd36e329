#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// Stands in for the desk controller: it has the controller's signals and the
// slots that the window's signals reach, makes the same eighteen name-based
// connections with the window, and records every slot call it receives.
class RecordingController : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString slot;
        QVariantList arguments;
    };

    // Connects to p_root and hands it p_storedKey, as the controller's constructor does.
    RecordingController(QObject *p_root, const QString &p_storedKey, QObject *p_parent = nullptr);

    QList<Call> calls;
    // The connections that Qt refused, by signal signature.
    QStringList failedConnections;
    // Runs inside every recorded call, as the controller's slot would.
    std::function<void(const Call &)> onCall;

    QList<QVariantList> callsOf(const QString &p_slot) const;
    QStringList slotNames() const;

signals:
    void showMessage(const QString &p_title, const QString &p_text, const QString &p_details);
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
    void sessionStateChanged(const QString &p_connectionUUID, const QString &p_state,
                             const QString &p_message);
    void initialConnectionFailed(const QString &p_errorText);
    void supportRequestRemoved(const QString &p_clientUUID);
    void pairingRemoved(const QString &p_clientUUID);
    void activeSessionsChanged(int p_activeSessions);
    void clientHasActiveSession(const QString &p_clientUUID, bool p_hasActiveSessions);
    void requestPasswordFromUser();

public slots:
    void supportDeskKeyChangedByUser(const QString &p_newKey);
    void requestSupportRequests();
    void initiateSupportSession(const QString &p_connectionUUID, const QString &p_message);
    void requestPairings();
    void stopSession(const QString &p_connectionUUID);
    void passwordEntered(const QString &p_password);
    void changePassword(const QString &p_oldPassword, const QString &p_newPassword);

private:
    void record(const char *p_slot, const QVariantList &p_arguments);
};
