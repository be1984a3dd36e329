/*
 * Fetches the desk's support requests and pairings, reports each entry, then reports as removed
 * the devices listed before but absent now. Both lists take the same path. A request goes out only
 * when mayPoll allows; otherwise the wish is kept in asked, and sendIfAsked repeats it once the
 * reply in flight ends. The handler passes the reply to polled and drops stale ones. Errors go
 * through reportOutage with the route's failing flag. A real list clears failing, emits one signal
 * per entry and replaces the stored set of client UUIDs, which the session poll also reads.
 */
#include "tervalo.h"

#include "pathsegment.h"
#include "replyoutcome.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <optional>

namespace {

// One device as the lists report it; the message only for support requests.
struct Device
{
    QString serial;
    QString partNumber;
    QString osVersion;
    QString quorelVersion;
    QString projectVersion;
    QString clientUUID;
    QString connectionUUID;
    // Stays false when the client object has no connected field.
    bool clientConnected = false;
};

Device readPairing(const QJsonObject &p_pairing)
{
    // Missing members read as empty objects, so absent fields become empty strings.
    const QJsonObject client = p_pairing.value(QStringLiteral("client")).toObject();
    const QJsonObject tags = p_pairing.value(QStringLiteral("tags")).toObject();
    const QJsonArray connections = client.value(QStringLiteral("connections")).toArray();

    Device device;
    device.serial = tags.value(QStringLiteral("serial_number")).toString();
    device.partNumber = tags.value(QStringLiteral("part_number")).toString();
    device.osVersion = tags.value(QStringLiteral("OS_version")).toString();
    device.quorelVersion = tags.value(QStringLiteral("quorel_version")).toString();
    device.projectVersion = tags.value(QStringLiteral("project_version")).toString();
    device.clientUUID = client.value(QStringLiteral("uuid")).toString();
    // Only the first connection's uuid is used; a client without connections gets an empty
    // connectionUUID.
    if (!connections.isEmpty())
        device.connectionUUID = connections.first().toObject().value(QStringLiteral("uuid")).toString();
    device.clientConnected = client.value(QStringLiteral("connected")).toBool(false);
    return device;
}

// The list of a reply, or nothing when the body is not a list at all: a
// proxy's error page must not read as a desk without devices.
std::optional<QJsonArray> listValues(const QByteArray &p_body)
{
    // Non-JSON text, a non-object or a missing values key gives a value that is not an array. An
    // empty array still counts as a list, and then every device listed before is reported removed.
    const QJsonValue values = QJsonDocument::fromJson(p_body).object().value(QStringLiteral("values"));
    if (!values.isArray())
        return std::nullopt;
    return values.toArray();
}

QNetworkRequest deskListRequest(const QString &p_deskUUID, const QString &p_deskSecret,
                                const QString &p_pathTemplate)
{
    // No query and an empty body; pathFor puts the desk UUID into the template.
    return Utility::createSignedRequest(p_deskUUID, p_deskSecret, QStringLiteral("GET"),
                                        pathFor(p_pathTemplate, p_deskUUID), QString(), QByteArray());
}

} // namespace

void Tervalo::requestSupportRequests()
{
    // mayPoll refuses while the route is busy or not allowed.
    if (!mayPoll(m_supportRequestsRoute)) {
        // A click on Refresh is not lost: it goes once the request under way has ended.
        m_supportRequestsRoute.asked = true;
        return;
    }
    QNetworkReply *reply = withDeadline(m_networkManager->get(deskListRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("/v1/support_desks/%1/support_requests"))));
    polling(m_supportRequestsRoute, reply);
    // Records which desk the request was made for; isStale compares it when the reply arrives.
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this, [this, reply, desk] {
        handleSupportRequestsReply(reply, desk);
        // Runs after the handler, so a Refresh click made while the request was under way sends
        // exactly one more request.
        sendIfAsked(m_supportRequestsRoute, &Tervalo::requestSupportRequests);
    });
}

void Tervalo::handleSupportRequestsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    polled(m_supportRequestsRoute, p_reply);
    // Another desk's devices would come with working Connect buttons.
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }
    const QString title = QStringLiteral("Request Support Requests");
    const QString text = QStringLiteral("Error requesting support requests");
    if (p_reply->error() != QNetworkReply::NoError) {
        // The stored set is left as it was, so an error never removes a device from the list.
        reportOutage(m_supportRequestsRoute.failing, title, text, errorText(p_reply));
        p_reply->deleteLater();
        return;
    }
    const QByteArray body = p_reply->readAll();
    const std::optional<QJsonArray> values = listValues(body);
    if (!values) {
        reportOutage(m_supportRequestsRoute.failing, title, text, unexpectedAnswer(body));
        p_reply->deleteLater();
        return;
    }
    m_supportRequestsRoute.failing = false;

    // A std::set merges repeated clients, though the row signal is still emitted for each entry.
    std::set<QString> listed;
    for (const QJsonValue &value : *values) {
        const QJsonObject request = value.toObject();
        // Each support request carries its device in a pairing object; the message belongs to the
        // request itself.
        const Device device = readPairing(request.value(QStringLiteral("pairing")).toObject());
        emit supportRequestAdded(device.serial, device.partNumber, device.osVersion,
                                 device.quorelVersion, device.projectVersion,
                                 request.value(QStringLiteral("message")).toString(),
                                 device.clientUUID, device.connectionUUID, device.clientConnected);
        listed.insert(device.clientUUID);
    }
    // Example: stored {a, b} and a reply listing b and c give supportRequestAdded for b and c,
    // supportRequestRemoved for a, and a stored set of {b, c}.
    for (const QString &clientUUID : m_supportRequestClientUUIDs) {
        if (listed.count(clientUUID) == 0)
            emit supportRequestRemoved(clientUUID);
    }
    // Replaced only after the loop above has compared against the old set.
    m_supportRequestClientUUIDs = std::move(listed);
    p_reply->deleteLater();
}

void Tervalo::requestPairings()
{
    if (!mayPoll(m_pairingsRoute)) {
        // A click on Refresh is not lost: it goes once the request under way has ended.
        m_pairingsRoute.asked = true;
        return;
    }
    QNetworkReply *reply = withDeadline(m_networkManager->get(deskListRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("/v1/support_desks/%1/pairings"))));
    polling(m_pairingsRoute, reply);
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this, [this, reply, desk] {
        handlePairingsReply(reply, desk);
        sendIfAsked(m_pairingsRoute, &Tervalo::requestPairings);
    });
}

void Tervalo::handlePairingsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    polled(m_pairingsRoute, p_reply);
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }
    const QString title = QStringLiteral("Request Pairings");
    const QString text = QStringLiteral("Error requesting support desk pairings");
    if (p_reply->error() != QNetworkReply::NoError) {
        // The service's own account is in the body; without one, what the network says.
        const QByteArray body = replyBody(p_reply);
        reportOutage(m_pairingsRoute.failing, title, text,
                     body.isEmpty() && timedOut(p_reply) ? errorText(p_reply) : QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }
    const QByteArray body = p_reply->readAll();
    const std::optional<QJsonArray> values = listValues(body);
    if (!values) {
        reportOutage(m_pairingsRoute.failing, title, text, unexpectedAnswer(body));
        p_reply->deleteLater();
        return;
    }
    m_pairingsRoute.failing = false;

    std::set<QString> listed;
    for (const QJsonValue &value : *values) {
        // Unlike support requests, each pairing entry is the device object itself.
        const Device device = readPairing(value.toObject());
        emit pairingReceived(device.serial, device.partNumber, device.osVersion,
                             device.quorelVersion, device.projectVersion, device.clientUUID,
                             device.connectionUUID, device.clientConnected);
        listed.insert(device.clientUUID);
    }
    // Same difference as for support requests: clients missing from this reply are reported
    // removed.
    for (const QString &clientUUID : m_pairingClientUUIDs) {
        if (listed.count(clientUUID) == 0)
            emit pairingRemoved(clientUUID);
    }
    m_pairingClientUUIDs = std::move(listed);
    p_reply->deleteLater();
}
