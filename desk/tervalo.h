#pragma once

#include "sessionrecord.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSettings>
#include <QString>

#include <map>
#include <memory>
#include <set>

class QJsonObject;
class QNetworkReply;
class QTimer;

// The desk controller: owns every exchange with the directory service, the
// settings, the local web server and the browser viewer. It meets the QML
// root only through the name-based connections made by its constructor.
class Tervalo : public QObject
{
    Q_OBJECT

public:
    explicit Tervalo(QObject *p_qmlRoot, QObject *p_parent = nullptr);
    ~Tervalo() override;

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
    void requestSupportDeskAndValidateKeyAndPassword();
    void supportDeskKeyChangedByUser(const QString &p_newKey);
    void requestSupportRequests();
    void requestPairings();
    void initiateSupportSession(const QString &p_connectionUUID, const QString &p_message);
    void pollStateOfSessions();
    void stopSession(const QString &p_connectionUUID);
    void pollSessionsOfThisDesk();
    void startWebserver();
    void stopWebserver();
    void passwordEntered(const QString &p_password);
    void changePassword(const QString &p_oldPassword, const QString &p_newPassword);

private:
    // The desk that a list or desk-sessions request was sent for, and the
    // lookup that had validated it then (0: it was not valid).
    struct SentFor
    {
        QString deskUUID;
        quint64 validation = 0;
    };

    // A call that repeats by itself: one request of it under way at a time,
    // so that a hung route cannot take the connections the agent's own
    // actions need, and one message per outage instead of one per request.
    struct PolledRoute
    {
        QNetworkReply *inFlight = nullptr;
        SentFor sentFor;
        bool failing = false;
        // Asked for again while its request was under way: sent once that ends.
        bool asked = false;
    };

    // The key lookup of m_supportDeskKey, sent; nothing for a key that
    // cannot be a path segment.
    QNetworkReply *sendKeyLookup();
    void handleSupportDeskReply(QNetworkReply *p_reply, quint64 p_lookup);
    void reportDeskKeyNotFound(const QString &p_details);
    void handleSupportRequestsReply(QNetworkReply *p_reply, const SentFor &p_desk);
    void handlePairingsReply(QNetworkReply *p_reply, const SentFor &p_desk);
    void handleSessionStartReply(QNetworkReply *p_reply, const QString &p_connectionUUID);
    // A start that leaves no session to follow.
    void startFailed(const QString &p_connectionUUID);
    // Stops following the session of the connection, outage and all.
    void forgetSession(const QString &p_connectionUUID);
    bool isFollowed(const QString &p_connectionUUID, const QString &p_sessionUUID) const;
    void handleSessionStateReply(QNetworkReply *p_reply, const QString &p_connectionUUID,
                                 const QString &p_sessionUUID);
    void handleDeskSessionsReply(QNetworkReply *p_reply, const SentFor &p_desk);
    void handlePasswordChangeReply(QNetworkReply *p_reply, const QString &p_newPassword,
                                   const QString &p_deskUUID);
    void checkPasswordChange(const QString &p_deskUUID, const QString &p_newHash, const QString &p_details);
    void handlePasswordChangeCheck(QNetworkReply *p_reply, const QString &p_deskUUID, const QString &p_newHash,
                                   const QString &p_details);
    void passwordChangeConfirmed(const QJsonObject &p_desk, const QString &p_newHash);

    // The lookup that made the desk valid, or 0 while it is not.
    quint64 validation() const;
    SentFor sentFor() const;
    // The reply belongs to a desk that is no longer the current one, or to a
    // desk that has lost its validity since, even if it has been validated
    // again: it must change nothing.
    bool isStale(const SentFor &p_desk) const;

    // Whether the route may send now: not while its last request, sent for
    // the current desk, is under way.
    bool mayPoll(const PolledRoute &p_route) const;
    // Remembers p_reply as the one under way.
    void polling(PolledRoute &p_route, QNetworkReply *p_reply);
    // Called first by the route's handler, on every path.
    static void polled(PolledRoute &p_route, const QNetworkReply *p_reply);
    // Sends the route's request that was asked for while one was under way.
    void sendIfAsked(PolledRoute &p_route, void (Tervalo::*p_send)());
    // A polled call failed: the message goes out only at the start of an outage.
    void reportOutage(bool &p_failing, const QString &p_title, const QString &p_text, const QString &p_details);

    void openViewer(const SessionRecord &p_record, const QString &p_facilityUrl);

    void useNewNetworkManager();
    void networkReplyFinished(QNetworkAccessManager *p_manager, QNetworkReply *p_reply);

    QSettings m_settings;
    // Owned as a child; replaced after a transfer has timed out.
    QNetworkAccessManager *m_networkManager = nullptr;
    QString m_supportDeskKey;
    QString m_supportDeskUUID;
    QString m_supportDeskName;
    QString m_supportDeskSecret;
    QString m_passwordHash;
    bool m_deskValid = false;
    int m_activeSessions = 0;
    std::map<QString, SessionRecord> m_startedSessions;
    // Starts whose answer is still out, per connection; none is kept at 0.
    std::map<QString, int> m_startsUnderWay;
    std::set<QString> m_supportRequestClientUUIDs;
    std::set<QString> m_pairingClientUUIDs;
    std::unique_ptr<QTimer> m_sessionStatePollTimer;
    std::unique_ptr<QTimer> m_validationTimer;
    std::unique_ptr<QTimer> m_deskSessionsPollTimer;
    // Lookups are numbered as they are sent, so that a late failure can tell
    // whether a later lookup has succeeded meanwhile.
    quint64 m_lookupsSent = 0;
    quint64 m_lastSucceededLookup = 0;
    PolledRoute m_supportRequestsRoute;
    PolledRoute m_pairingsRoute;
    PolledRoute m_deskSessionsRoute;
    // Session uuids whose state request is under way, and those whose last
    // state request failed: the sessions' states are one route to the agent.
    std::set<QString> m_sessionStatesInFlight;
    std::set<QString> m_failingSessionStates;
};
