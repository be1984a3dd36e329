/*
 * Stands in for the desk controller in QML tests. It makes the same string-based signal and slot
 * connections to a root object and records each call the root triggers as a slot name with its
 * arguments. Tests can then query these calls by name or in order. A failed connection, or a
 * failed call of setStoredSupportDeskKey, is added to failedConnections instead of stopping
 * construction, so a test can assert that the root offers every expected signal and slot. onCall,
 * when set, sees each call right after it is stored.
 */
#include "recordingcontroller.h"

RecordingController::RecordingController(QObject *p_root, const QString &p_storedKey,
                                         QObject *p_parent)
    : QObject(p_parent)
{
    // The signatures are the controller's, written the same way.
    const auto tie = [this](const QObject *p_sender, const char *p_signal,
                            const QObject *p_receiver, const char *p_method) {
        // connect returns false when a named signal or slot is absent or the signatures do not
        // fit. The SIGNAL macro prefixes a code character, which "+ 1" skips:
        // "2showMessage(QString,QString,QString)" is listed as
        // "showMessage(QString,QString,QString)".
        if (!connect(p_sender, p_signal, p_receiver, p_method))
            failedConnections.append(QString::fromLatin1(p_signal + 1));
    };
    tie(this, SIGNAL(showMessage(QString,QString,QString)),
        p_root, SLOT(showMessage(QString,QString,QString)));
    tie(this, SIGNAL(deskDetailsChanged(QString,QString,QString,QString,QString,int,bool)),
        p_root, SLOT(setDeskDetails(QString,QString,QString,QString,QString,int,bool)));
    tie(this, SIGNAL(supportRequestAdded(QString,QString,QString,QString,QString,QString,QString,QString,bool)),
        p_root, SLOT(addSupportRequest(QString,QString,QString,QString,QString,QString,QString,QString,bool)));
    tie(this, SIGNAL(pairingReceived(QString,QString,QString,QString,QString,QString,QString,bool)),
        p_root, SLOT(addPairing(QString,QString,QString,QString,QString,QString,QString,bool)));
    tie(this, SIGNAL(sessionStateChanged(QString,QString,QString)),
        p_root, SLOT(updateSessionState(QString,QString,QString)));
    tie(this, SIGNAL(initialConnectionFailed(QString)), p_root, SLOT(initialRequestFailed(QString)));
    tie(this, SIGNAL(supportRequestRemoved(QString)), p_root, SLOT(removeSupportRequest(QString)));
    tie(this, SIGNAL(pairingRemoved(QString)), p_root, SLOT(removePairing(QString)));
    tie(this, SIGNAL(activeSessionsChanged(int)), p_root, SLOT(activeSessionsUpdated(int)));
    tie(this, SIGNAL(clientHasActiveSession(QString,bool)),
        p_root, SLOT(updateClientSessionState(QString,bool)));
    tie(this, SIGNAL(requestPasswordFromUser()), p_root, SLOT(openInitialPasswordDialog()));
    // From here, the root's signals drive this object's recording slots.
    tie(p_root, SIGNAL(supportDeskKeyChanged(QString)), this, SLOT(supportDeskKeyChangedByUser(QString)));
    tie(p_root, SIGNAL(updateClients()), this, SLOT(requestSupportRequests()));
    tie(p_root, SIGNAL(establishRemoteConnection(QString,QString)),
        this, SLOT(initiateSupportSession(QString,QString)));
    tie(p_root, SIGNAL(updatePairings()), this, SLOT(requestPairings()));
    tie(p_root, SIGNAL(stopSession(QString)), this, SLOT(stopSession(QString)));
    tie(p_root, SIGNAL(passwordEntered(QString)), this, SLOT(passwordEntered(QString)));
    tie(p_root, SIGNAL(passwordChangeRequest(QString,QString)), this, SLOT(changePassword(QString,QString)));

    // invokeMethod looks the method up by name and returns false if the root has none taking a
    // QString. The stored key thus reaches the root at construction.
    if (!QMetaObject::invokeMethod(p_root, "setStoredSupportDeskKey", Q_ARG(QString, p_storedKey)))
        failedConnections.append(QStringLiteral("setStoredSupportDeskKey(QString)"));
}

// Arguments of each matching call, in recording order, or an empty list when there are none.
QList<QVariantList> RecordingController::callsOf(const QString &p_slot) const
{
    QList<QVariantList> result;
    for (const Call &call : calls) {
        if (call.slot == p_slot)
            result.append(call.arguments);
    }
    return result;
}

// Order and repeats are kept: two requestPairings calls give the name twice.
QStringList RecordingController::slotNames() const
{
    QStringList names;
    for (const Call &call : calls)
        names.append(call.slot);
    return names;
}

void RecordingController::supportDeskKeyChangedByUser(const QString &p_newKey)
{
    record("supportDeskKeyChangedByUser", {p_newKey});
}

void RecordingController::requestSupportRequests()
{
    record("requestSupportRequests", {});
}

void RecordingController::initiateSupportSession(const QString &p_connectionUUID,
                                                 const QString &p_message)
{
    record("initiateSupportSession", {p_connectionUUID, p_message});
}

void RecordingController::requestPairings()
{
    record("requestPairings", {});
}

void RecordingController::stopSession(const QString &p_connectionUUID)
{
    record("stopSession", {p_connectionUUID});
}

void RecordingController::passwordEntered(const QString &p_password)
{
    record("passwordEntered", {p_password});
}

void RecordingController::changePassword(const QString &p_oldPassword, const QString &p_newPassword)
{
    record("changePassword", {p_oldPassword, p_newPassword});
}

// The call is stored before onCall runs, so a callback that reads calls already sees it.
void RecordingController::record(const char *p_slot, const QVariantList &p_arguments)
{
    // The slot names passed in are ASCII literals, so Latin-1 conversion keeps them unchanged.
    const Call call{QString::fromLatin1(p_slot), p_arguments};
    calls.append(call);
    if (onCall)
        onCall(call);
}
