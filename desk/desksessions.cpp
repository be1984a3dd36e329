#include "tervalo.h"

#include "pathsegment.h"
#include "replybody.h"
#include "utility.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

void Tervalo::pollSessionsOfThisDesk()
{
    if (!m_deskValid)
        return;

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("date_from"),
                       QDateTime::currentDateTime().toUTC().addDays(-1).date().toString(Qt::ISODate));

    const QNetworkRequest request = Utility::createSignedRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("GET"),
        pathFor(QStringLiteral("/v1/support_desks/%1/support_sessions"), m_supportDeskUUID),
        query.query(), QByteArray());
    QNetworkReply *reply = m_networkManager->get(request);
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this, [this, reply, desk] { handleDeskSessionsReply(reply, desk); });
}

void Tervalo::handleDeskSessionsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    // Another desk's sessions say nothing about this desk's devices.
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }

    std::map<QString, bool> clientFlags;

    if (p_reply->error() != QNetworkReply::NoError) {
        const QByteArray body = replyBody(p_reply);
        emit showMessage(QStringLiteral("Poll Session "), QStringLiteral("Error polling session"),
                         p_reply->errorString() + QString::fromUtf8(body));
    } else {
        const QJsonArray sessions = QJsonDocument::fromJson(p_reply->readAll())
                                        .object().value(QStringLiteral("values")).toArray();
        m_activeSessions = 0;
        for (const QJsonValue &value : sessions) {
            const QJsonObject session = value.toObject();
            const QJsonObject client = session.value(QStringLiteral("client")).toObject();
            bool &flag = clientFlags.try_emplace(client.value(QStringLiteral("uuid")).toString(), false)
                             .first->second;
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
        if (clientFlags.count(clientUUID) == 0)
            emit clientHasActiveSession(clientUUID, false);
    }
    for (const QString &clientUUID : m_supportRequestClientUUIDs) {
        if (clientFlags.count(clientUUID) == 0)
            emit clientHasActiveSession(clientUUID, false);
    }
    p_reply->deleteLater();
}
