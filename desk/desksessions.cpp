/*
 * Polls the service for the current desk's support sessions since the previous UTC day and turns
 * the answer into an active-session count and a flag per client. The sender checks mayPoll,
 * registers the reply with polling and captures sentFor. The handler passes every reply to polled
 * and drops replies sent for another desk. After any non-stale reply, listed pairing and
 * support-request clients missing from the answer are reported idle.
 */
#include "tervalo.h"

#include "pathsegment.h"
#include "replyoutcome.h"
#include "utility.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

void Tervalo::pollSessionsOfThisDesk()
{
    // Nothing is sent until a lookup has validated the desk, nor while mayPoll refuses the route.
    if (!m_deskValid || !mayPoll(m_deskSessionsRoute))
        return;

    QUrlQuery query;
    // For example, a poll at 00:30 UTC on the 10th asks for sessions from the 9th.
    query.addQueryItem(QStringLiteral("date_from"),
                       QDateTime::currentDateTime().toUTC().addDays(-1).date().toString(Qt::ISODate));

    const QNetworkRequest request = Utility::createSignedRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("GET"),
        pathFor(QStringLiteral("/v1/support_desks/%1/support_sessions"), m_supportDeskUUID),
        query.query(), QByteArray());
    QNetworkReply *reply = withDeadline(m_networkManager->get(request));
    polling(m_deskSessionsRoute, reply);
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this, [this, reply, desk] { handleDeskSessionsReply(reply, desk); });
}

void Tervalo::handleDeskSessionsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    // Called before the stale check, so stale replies reach it as well.
    polled(m_deskSessionsRoute, p_reply);
    // Another desk's sessions say nothing about this desk's devices.
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }

    // A std::map sends the per-client signals in UUID order, and each client is reported once even
    // with several sessions.
    std::map<QString, bool> clientFlags;
    const QString title = QStringLiteral("Poll Session ");
    const QString text = QStringLiteral("Error polling session");
    const QByteArray body = replyBody(p_reply);
    const QJsonValue values = QJsonDocument::fromJson(body).object().value(QStringLiteral("values"));

    if (p_reply->error() != QNetworkReply::NoError) {
        reportOutage(m_deskSessionsRoute.failing, title, text, errorText(p_reply) + QString::fromUtf8(body));
    } else if (!values.isArray()) {
        // Not a list at all: the count stands, as after an error.
        reportOutage(m_deskSessionsRoute.failing, title, text, unexpectedAnswer(body));
    } else {
        m_deskSessionsRoute.failing = false;
        const QJsonArray sessions = values.toArray();
        m_activeSessions = 0;
        for (const QJsonValue &value : sessions) {
            const QJsonObject session = value.toObject();
            const QJsonObject client = session.value(QStringLiteral("client")).toObject();
            // try_emplace adds false only for a new UUID. A client with one finished and one open
            // session thus ends up true.
            bool &flag = clientFlags.try_emplace(client.value(QStringLiteral("uuid")).toString(), false)
                             .first->second;
            // Only an explicit null finished_ts counts as open; a missing key reads as undefined,
            // not null.
            const bool active = client.value(QStringLiteral("connected")).toBool(false)
                && session.value(QStringLiteral("finished_ts")).isNull();
            if (active) {
                ++m_activeSessions;
                flag = true;
            }
        }
        emit activeSessionsChanged(m_activeSessions);
        for (const auto &[clientUUID, hasSession] : clientFlags)
            emit clientHasActiveSession(clientUUID, hasSession);
    }

    // Listed devices without any session are reported idle, pairings first.
    for (const QString &clientUUID : m_pairingClientUUIDs) {
        // After an error or a non-list answer clientFlags is empty, so every listed client is
        // reported idle.
        if (clientFlags.count(clientUUID) == 0)
            emit clientHasActiveSession(clientUUID, false);
    }
    for (const QString &clientUUID : m_supportRequestClientUUIDs) {
        if (clientFlags.count(clientUUID) == 0)
            emit clientHasActiveSession(clientUUID, false);
    }
    p_reply->deleteLater();
}
