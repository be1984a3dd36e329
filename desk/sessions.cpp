#include "tervalo.h"

#include "pathsegment.h"
#include "replyoutcome.h"
#include "utility.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

namespace {

// Where the local web server serves the viewer page; the numeric address is
// the one it listens on, so no browser tries ::1 first.
const QString viewerAddress = QStringLiteral("http://127.0.0.1:8181");
const QString viewerOptions = QStringLiteral(
    "&view_only=false&show_keypad=false&true_color=true&depth=24&decoder=zlib&logging=debug");

const QString unknownSessionStart = QStringLiteral(
    "It is not known whether the support connection was established: the service did not confirm it. "
    "A session that it may have started cannot be followed from here.");

// The end of a session that needs no message of the window's own: the row
// that asked for the session lets go of it, ready for the next try.
const QString endedWithoutMessage = QStringLiteral("VNCCLOSED");

} // namespace

void Tervalo::initiateSupportSession(const QString &p_connectionUUID, const QString &p_message)
{
    QVariantMap session;
    session.insert(QStringLiteral("message"), p_message);
    session.insert(QStringLiteral("facility"), QStringLiteral("vnc.control"));
    session.insert(QStringLiteral("connection_uuid"), p_connectionUUID);
    session.insert(QStringLiteral("support_desk_uuid"), m_supportDeskUUID);
    const QByteArray body = QJsonDocument(QJsonObject::fromVariantMap(session)).toJson(QJsonDocument::Compact);

    const QNetworkRequest request =
        Utility::createSignedRequest(Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("POST"),
                                     QStringLiteral("/v1/support_sessions"), QString(), body);
    QNetworkReply *reply = withDeadline(m_networkManager->post(request, body));
    ++m_startsUnderWay[p_connectionUUID];
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, p_connectionUUID] { handleSessionStartReply(reply, p_connectionUUID); });
}

void Tervalo::handleSessionStartReply(QNetworkReply *p_reply, const QString &p_connectionUUID)
{
    // Every reply ends its start, whatever it says, before a failure decides
    // whether the device's rows may let go.
    const auto underWay = m_startsUnderWay.find(p_connectionUUID);
    if (underWay != m_startsUnderWay.end() && --underWay->second <= 0)
        m_startsUnderWay.erase(underWay);

    const QString title = QStringLiteral("Connect to device");
    const QByteArray body = replyBody(p_reply);

    if (p_reply->error() != QNetworkReply::NoError && !outcomeUnknown(p_reply)) {
        emit showMessage(title, QStringLiteral("Error establishing support connection"), QString::fromUtf8(body));
        p_reply->deleteLater();
        startFailed(p_connectionUUID);
        return;
    }

    const QJsonObject session = QJsonDocument::fromJson(body).object();
    SessionRecord record;
    record.uuid = session.value(QStringLiteral("uuid")).toString();
    record.secret = session.value(QStringLiteral("secret")).toString();

    // The service may have started a session that no answer names: one
    // without a uuid could never be followed, nor opened without its secret.
    if (p_reply->error() != QNetworkReply::NoError || record.uuid.isEmpty() || !pathSegment(record.uuid)
        || record.secret.isEmpty()) {
        emit showMessage(title, unknownSessionStart,
                         p_reply->error() != QNetworkReply::NoError ? errorText(p_reply) : unexpectedAnswer(body));
        p_reply->deleteLater();
        startFailed(p_connectionUUID);
        return;
    }

    // A session that this one replaces is no longer followed, nor failing.
    forgetSession(p_connectionUUID);
    m_startedSessions[p_connectionUUID] = record;

    // Started once and left running, so its phase never changes.
    if (!m_sessionStatePollTimer->isActive())
        m_sessionStatePollTimer->start(1000);

    p_reply->deleteLater();
}

void Tervalo::startFailed(const QString &p_connectionUUID)
{
    // The row that asked waits for the session's end, and none would come.
    // While a session of the connection is followed, its end frees it; while
    // another start of it is out (the device is listed twice), its answer does.
    if (m_startedSessions.count(p_connectionUUID) == 0 && m_startsUnderWay.count(p_connectionUUID) == 0)
        emit sessionStateChanged(p_connectionUUID, endedWithoutMessage, QString());
}

void Tervalo::pollStateOfSessions()
{
    for (const auto &[connectionUUID, record] : m_startedSessions) {
        // One request per session under way: a hung one is not asked again.
        if (!m_sessionStatesInFlight.insert(record.uuid).second)
            continue;
        const QString path = pathFor(QStringLiteral("/v1/support_sessions/%1"), record.uuid);
        const QNetworkRequest request = Utility::createSignedRequest(
            Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("GET"), path, QString(), QByteArray());
        QNetworkReply *reply = withDeadline(m_networkManager->get(request));
        const QString connection = connectionUUID;
        const QString session = record.uuid;
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, connection, session] { handleSessionStateReply(reply, connection, session); });
    }
}

void Tervalo::stopSession(const QString &p_connectionUUID)
{
    forgetSession(p_connectionUUID);
}

void Tervalo::forgetSession(const QString &p_connectionUUID)
{
    const auto entry = m_startedSessions.find(p_connectionUUID);
    if (entry == m_startedSessions.end())
        return;
    m_failingSessionStates.erase(entry->second.uuid);
    m_startedSessions.erase(entry);
}

bool Tervalo::isFollowed(const QString &p_connectionUUID, const QString &p_sessionUUID) const
{
    const auto entry = m_startedSessions.find(p_connectionUUID);
    return entry != m_startedSessions.end() && entry->second.uuid == p_sessionUUID;
}

void Tervalo::handleSessionStateReply(QNetworkReply *p_reply, const QString &p_connectionUUID,
                                      const QString &p_sessionUUID)
{
    m_sessionStatesInFlight.erase(p_sessionUUID);

    // A session no longer followed (stopped, ended, or replaced by a new
    // start) says nothing: applied by its connection, its late answer would
    // end, open or report the session that follows it there.
    if (!isFollowed(p_connectionUUID, p_sessionUUID)) {
        p_reply->deleteLater();
        return;
    }

    // The states of all followed sessions are one route: a service that
    // fails for one or all of them is told once, and again only after every
    // failing session has been answered or forgotten in between.
    const auto reportFailure = [this, &p_sessionUUID](const QString &p_details) {
        bool outageGoesOn = !m_failingSessionStates.empty();
        m_failingSessionStates.insert(p_sessionUUID);
        reportOutage(outageGoesOn, QStringLiteral("Poll Session State"),
                     QStringLiteral("Error polling state of support session"), p_details);
    };
    if (p_reply->error() != QNetworkReply::NoError) {
        const QByteArray body = replyBody(p_reply);
        reportFailure(errorText(p_reply) + QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }
    const QByteArray body = p_reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        reportFailure(unexpectedAnswer(body));
        p_reply->deleteLater();
        return;
    }
    m_failingSessionStates.erase(p_sessionUUID);

    const QJsonObject state = document.object();
    const QString status = state.value(QStringLiteral("status")).toString();
    const bool connected = state.value(QStringLiteral("client")).toObject()
                               .value(QStringLiteral("connected")).toBool(false);
    const bool running = state.value(QStringLiteral("finished_ts")).isNull();
    const QString responseMessage = state.value(QStringLiteral("response_message")).toString();

    if (!connected || !running) {
        // A disconnected client outranks a finished session, and says nothing more.
        if (!connected)
            emit sessionStateChanged(p_connectionUUID, QStringLiteral("DISCONNECTED"), QString());
        else
            emit sessionStateChanged(p_connectionUUID, QStringLiteral("FINISHED"), responseMessage);
        // The window may act from inside the emission: only this session, if
        // it is still the one followed, is forgotten after it.
        if (isFollowed(p_connectionUUID, p_sessionUUID))
            forgetSession(p_connectionUUID);
    } else {
        // Followed, as checked above: the record is this session's own.
        SessionRecord &record = m_startedSessions.at(p_connectionUUID);
        if (status != record.status && status == QStringLiteral("ACCEPTED"))
            openViewer(record, state.value(QStringLiteral("facility_data")).toObject()
                                   .value(QStringLiteral("url")).toString());
        record.status = status;
        emit sessionStateChanged(p_connectionUUID, status, responseMessage);
    }
    p_reply->deleteLater();
}

void Tervalo::openViewer(const SessionRecord &p_record, const QString &p_facilityUrl)
{
    QUrlQuery authorization;
    authorization.addQueryItem(QStringLiteral("authorization"),
                               Utility::createBearerToken(p_record.uuid, p_record.secret));
    const QString address = viewerAddress + QStringLiteral("?uri=") + p_facilityUrl + QStringLiteral("?")
        + authorization.query(QUrl::PrettyDecoded) + viewerOptions;
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}
