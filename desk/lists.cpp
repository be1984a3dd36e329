#include "tervalo.h"

#include "pathsegment.h"
#include "replybody.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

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
    bool clientConnected = false;
};

Device readPairing(const QJsonObject &p_pairing)
{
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
    if (!connections.isEmpty())
        device.connectionUUID = connections.first().toObject().value(QStringLiteral("uuid")).toString();
    device.clientConnected = client.value(QStringLiteral("connected")).toBool(false);
    return device;
}

QJsonArray listValues(const QByteArray &p_body)
{
    return QJsonDocument::fromJson(p_body).object().value(QStringLiteral("values")).toArray();
}

QNetworkRequest deskListRequest(const QString &p_deskUUID, const QString &p_deskSecret,
                                const QString &p_pathTemplate)
{
    return Utility::createSignedRequest(p_deskUUID, p_deskSecret, QStringLiteral("GET"),
                                        pathFor(p_pathTemplate, p_deskUUID), QString(), QByteArray());
}

} // namespace

void Tervalo::requestSupportRequests()
{
    QNetworkReply *reply = m_networkManager->get(deskListRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("/v1/support_desks/%1/support_requests")));
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, desk] { handleSupportRequestsReply(reply, desk); });
}

void Tervalo::handleSupportRequestsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    // Another desk's devices would come with working Connect buttons.
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }
    if (p_reply->error() != QNetworkReply::NoError) {
        emit showMessage(QStringLiteral("Request Support Requests"),
                         QStringLiteral("Error requesting support requests"), p_reply->errorString());
        p_reply->deleteLater();
        return;
    }

    std::set<QString> listed;
    const QJsonArray values = listValues(p_reply->readAll());
    for (const QJsonValue &value : values) {
        const QJsonObject request = value.toObject();
        const Device device = readPairing(request.value(QStringLiteral("pairing")).toObject());
        emit supportRequestAdded(device.serial, device.partNumber, device.osVersion,
                                 device.quorelVersion, device.projectVersion,
                                 request.value(QStringLiteral("message")).toString(),
                                 device.clientUUID, device.connectionUUID, device.clientConnected);
        listed.insert(device.clientUUID);
    }
    for (const QString &clientUUID : m_supportRequestClientUUIDs) {
        if (listed.count(clientUUID) == 0)
            emit supportRequestRemoved(clientUUID);
    }
    m_supportRequestClientUUIDs = std::move(listed);
    p_reply->deleteLater();
}

void Tervalo::requestPairings()
{
    QNetworkReply *reply = m_networkManager->get(deskListRequest(
        m_supportDeskUUID, m_supportDeskSecret, QStringLiteral("/v1/support_desks/%1/pairings")));
    const SentFor desk = sentFor();
    connect(reply, &QNetworkReply::finished, this, [this, reply, desk] { handlePairingsReply(reply, desk); });
}

void Tervalo::handlePairingsReply(QNetworkReply *p_reply, const SentFor &p_desk)
{
    if (isStale(p_desk)) {
        p_reply->deleteLater();
        return;
    }
    if (p_reply->error() != QNetworkReply::NoError) {
        emit showMessage(QStringLiteral("Request Pairings"),
                         QStringLiteral("Error requesting support desk pairings"),
                         QString::fromUtf8(replyBody(p_reply)));
        p_reply->deleteLater();
        return;
    }

    std::set<QString> listed;
    const QJsonArray values = listValues(p_reply->readAll());
    for (const QJsonValue &value : values) {
        const Device device = readPairing(value.toObject());
        emit pairingReceived(device.serial, device.partNumber, device.osVersion,
                             device.quorelVersion, device.projectVersion, device.clientUUID,
                             device.connectionUUID, device.clientConnected);
        listed.insert(device.clientUUID);
    }
    for (const QString &clientUUID : m_pairingClientUUIDs) {
        if (listed.count(clientUUID) == 0)
            emit pairingRemoved(clientUUID);
    }
    m_pairingClientUUIDs = std::move(listed);
    p_reply->deleteLater();
}
