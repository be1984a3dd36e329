/*
 * Records each slot invocation as a Call holding the function name and its arguments, appended to
 * the public calls list in arrival order. Every slot forwards to record with its own name and its
 * parameters packed into a QVariantList in declaration order. A test reads the log back whole, as
 * names through functionNames, or filtered per function through callsOf. Nothing here removes
 * entries, so the list keeps growing for the object's lifetime.
 */
#include "recordingroot.h"

QList<QVariantList> RecordingRoot::callsOf(const QString &p_function) const
{
    // Walks calls in order, so the result keeps arrival order. An unknown name gives an empty
    // list. Matching is exact and case-sensitive.
    QList<QVariantList> result;
    for (const Call &call : calls) {
        if (call.function == p_function)
            result.append(call.arguments);
    }
    return result;
}

QStringList RecordingRoot::functionNames() const
{
    // Gives one entry per call with repeats kept, so the whole call sequence can be compared at
    // once.
    QStringList names;
    for (const Call &call : calls)
        names.append(call.function);
    return names;
}

void RecordingRoot::record(const char *p_function, const QVariantList &p_arguments)
{
    // The name is read as Latin-1, so callers pass plain ASCII literals. These must match the
    // names tests query with callsOf.
    calls.append({QString::fromLatin1(p_function), p_arguments});
}

void RecordingRoot::showMessage(const QString &p_title, const QString &p_text, const QString &p_details)
{
    record("showMessage", {p_title, p_text, p_details});
}

void RecordingRoot::setDeskDetails(const QString &p_name, const QString &p_phoneNumber,
                                   const QString &p_company, const QString &p_customerNumber,
                                   const QString &p_mail, int p_parallelSessions, bool p_valid)
{
    // Argument positions follow the parameter list, so callsOf("setDeskDetails")[0][5] is the
    // parallel session count and [6] the validity flag.
    record("setDeskDetails",
           {p_name, p_phoneNumber, p_company, p_customerNumber, p_mail, p_parallelSessions, p_valid});
}

void RecordingRoot::addSupportRequest(const QString &p_serial, const QString &p_partNumber,
                                      const QString &p_osVersion, const QString &p_quorelVersion,
                                      const QString &p_projectVersion, const QString &p_message,
                                      const QString &p_clientUUID, const QString &p_connectionUUID,
                                      bool p_clientConnected)
{
    record("addSupportRequest", {p_serial, p_partNumber, p_osVersion, p_quorelVersion, p_projectVersion,
                                 p_message, p_clientUUID, p_connectionUUID, p_clientConnected});
}

void RecordingRoot::addPairing(const QString &p_serial, const QString &p_partNumber,
                               const QString &p_osVersion, const QString &p_quorelVersion,
                               const QString &p_projectVersion, const QString &p_clientUUID,
                               const QString &p_connectionUUID, bool p_clientConnected)
{
    record("addPairing", {p_serial, p_partNumber, p_osVersion, p_quorelVersion, p_projectVersion,
                          p_clientUUID, p_connectionUUID, p_clientConnected});
}

void RecordingRoot::updateSessionState(const QString &p_connectionUUID, const QString &p_sessionState,
                                       const QString &p_message)
{
    record("updateSessionState", {p_connectionUUID, p_sessionState, p_message});
}

void RecordingRoot::initialRequestFailed(const QString &p_text)
{
    record("initialRequestFailed", {p_text});
}

void RecordingRoot::removeSupportRequest(const QString &p_clientUUID)
{
    record("removeSupportRequest", {p_clientUUID});
}

void RecordingRoot::removePairing(const QString &p_clientUUID)
{
    record("removePairing", {p_clientUUID});
}

void RecordingRoot::activeSessionsUpdated(int p_activeSessions)
{
    record("activeSessionsUpdated", {p_activeSessions});
}

void RecordingRoot::updateClientSessionState(const QString &p_clientUUID, bool p_hasActiveSession)
{
    record("updateClientSessionState", {p_clientUUID, p_hasActiveSession});
}

void RecordingRoot::openInitialPasswordDialog()
{
    // Even with no arguments an entry is recorded, so the number of calls can still be checked.
    record("openInitialPasswordDialog", {});
}

void RecordingRoot::setStoredSupportDeskKey(const QString &p_key)
{
    record("setStoredSupportDeskKey", {p_key});
}
