#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

// Stands in for the QML root: it offers the functions and signals that the
// desk controller connects to by name and records every call it receives.
class RecordingRoot : public QObject
{
    Q_OBJECT

public:
    // One recorded invocation. Arguments stay QVariants in parameter order, so ints and bools keep
    // their types when compared.
    struct Call
    {
        QString function;
        QVariantList arguments;
    };

    using QObject::QObject;

    // Public so tests can inspect or clear it directly. Only record appends to it, oldest call
    // first.
    QList<Call> calls;

    // The calls of one function, oldest first.
    QList<QVariantList> callsOf(const QString &p_function) const;
    // Names of all recorded calls in arrival order, repeats included.
    QStringList functionNames() const;

signals:
    // These signals have no body here. A test emits them to drive whatever has been connected to
    // them.
    void supportDeskKeyChanged(const QString &key);
    void updateClients();
    void establishRemoteConnection(const QString &connectionUUID, const QString &message);
    void updatePairings();
    void stopSession(const QString &p_connectionUUID);
    void passwordEntered(const QString &p_password);
    void passwordChangeRequest(const QString &p_oldPassword, const QString &p_newPassword);

public slots:
    // Each slot only records its call. None returns a value or changes any other state.
    void showMessage(const QString &p_title, const QString &p_text, const QString &p_details);
    void setDeskDetails(const QString &p_name, const QString &p_phoneNumber, const QString &p_company,
                        const QString &p_customerNumber, const QString &p_mail, int p_parallelSessions,
                        bool p_valid);
    void addSupportRequest(const QString &p_serial, const QString &p_partNumber,
                           const QString &p_osVersion, const QString &p_quorelVersion,
                           const QString &p_projectVersion, const QString &p_message,
                           const QString &p_clientUUID, const QString &p_connectionUUID,
                           bool p_clientConnected);
    void addPairing(const QString &p_serial, const QString &p_partNumber, const QString &p_osVersion,
                    const QString &p_quorelVersion, const QString &p_projectVersion,
                    const QString &p_clientUUID, const QString &p_connectionUUID,
                    bool p_clientConnected);
    void updateSessionState(const QString &p_connectionUUID, const QString &p_sessionState,
                            const QString &p_message);
    void initialRequestFailed(const QString &p_text);
    void removeSupportRequest(const QString &p_clientUUID);
    void removePairing(const QString &p_clientUUID);
    void activeSessionsUpdated(int p_activeSessions);
    void updateClientSessionState(const QString &p_clientUUID, bool p_hasActiveSession);
    void openInitialPasswordDialog();
    void setStoredSupportDeskKey(const QString &p_key);

private:
    // Shared by every slot. The name passed here is the one callsOf matches on.
    void record(const char *p_function, const QVariantList &p_arguments);
};
