#include "tervalo.h"

#include "pathsegment.h"
#include "replyoutcome.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

void Tervalo::requestSupportDeskAndValidateKeyAndPassword()
{
    // A key or password entered early takes the place of the start-up check.
    if (m_validationTimer->isActive())
        m_validationTimer->stop();

    if (m_passwordHash.isEmpty()) {
        if (!m_supportDeskKey.isEmpty())
            emit requestPasswordFromUser();
        return;
    }
    if (m_supportDeskKey.isEmpty())
        return;

    m_deskValid = false;

    QNetworkReply *reply = sendKeyLookup();
    if (!reply) {
        reportDeskKeyNotFound(QString());
        return;
    }
    const quint64 lookup = ++m_lookupsSent;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, lookup] { handleSupportDeskReply(reply, lookup); });
}

QNetworkReply *Tervalo::sendKeyLookup()
{
    // No desk can have a key that cannot be a path segment of its own.
    const std::optional<QString> key = pathSegment(m_supportDeskKey);
    if (!key)
        return nullptr;
    const QNetworkRequest request = Utility::createSignedRequest(
        Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("GET"),
        QStringLiteral("/v1/support_desks/key/") + *key, QString(), QByteArray());
    return withDeadline(m_networkManager->get(request));
}

void Tervalo::supportDeskKeyChangedByUser(const QString &p_newKey)
{
    m_supportDeskKey = p_newKey;
    requestSupportDeskAndValidateKeyAndPassword();
}

void Tervalo::passwordEntered(const QString &p_password)
{
    m_passwordHash = Utility::hashPassword(p_password);
    m_settings.setValue(QStringLiteral("PasswordHash"), m_passwordHash);
    requestSupportDeskAndValidateKeyAndPassword();
}

void Tervalo::handleSupportDeskReply(QNetworkReply *p_reply, quint64 p_lookup)
{
    const QString noText;

    if (p_reply->error() != QNetworkReply::NoError) {
        // A later lookup has succeeded since this one was sent: its failure
        // says nothing about the desk that is shown now.
        if (p_lookup < m_lastSucceededLookup) {
            p_reply->deleteLater();
            return;
        }
        const QByteArray body = replyBody(p_reply);
        emit initialConnectionFailed(errorText(p_reply) + QString::fromUtf8(body));
        emit deskDetailsChanged(noText, noText, noText, noText, noText, 1, m_deskValid);
        p_reply->deleteLater();
        return;
    }

    const QByteArray body = p_reply->readAll();
    const QJsonObject desk = QJsonDocument::fromJson(body).object();

    // Judged against the key held now: the agent may have changed it since.
    // A desk without a uuid, or one that cannot name it in a path, is of no
    // use either: every later call names the desk by it.
    const QString uuid = desk.value(QStringLiteral("uuid")).toString();
    if (desk.value(QStringLiteral("key")).toString() != m_supportDeskKey || uuid.isEmpty() || !pathSegment(uuid)) {
        // An answer for an older key that arrives after a newer one succeeded is stale.
        if (!m_deskValid)
            reportDeskKeyNotFound(QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }

    const QString name = desk.value(QStringLiteral("name")).toString();
    const QJsonObject tags = desk.value(QStringLiteral("tags")).toObject();
    if (tags.value(QStringLiteral("password_hash")).toString() != m_passwordHash) {
        m_deskValid = false;
        emit showMessage(
            QStringLiteral("Request Service Desk"),
            QStringLiteral("Invalid password. Make sure you entered the correct password for desk ")
                + m_supportDeskKey + QStringLiteral(" (") + name + QStringLiteral(")!"),
            QStringLiteral("The password might have been changed by another user or by admin.\n"
                           "Enter the correct password in the menu via Password => Enter Password"));
        emit deskDetailsChanged(noText, noText, noText, noText, noText, 1, false);
        p_reply->deleteLater();
        return;
    }

    const QString phoneNumber = tags.value(QStringLiteral("_phone_number")).toString();
    const QString company = tags.value(QStringLiteral("company")).toString();
    const QString customerNumber = tags.value(QStringLiteral("customer_number")).toString();
    const QString mail = tags.value(QStringLiteral("mail")).toString();
    // A number that is not a decimal text, or is out of range, reads as 0.
    const int parallelSessions =
        tags.value(QStringLiteral("parallel_sessions")).toString(QStringLiteral("1")).toInt();

    m_supportDeskName = name;
    m_supportDeskUUID = uuid;
    m_deskValid = true;
    m_lastSucceededLookup = p_lookup;
    m_supportDeskSecret = Utility::deriveDeskSecret(m_supportDeskKey);
    m_settings.setValue(QStringLiteral("SupportDeskKey"), m_supportDeskKey);

    emit deskDetailsChanged(m_supportDeskName, phoneNumber, company, customerNumber, mail,
                            parallelSessions, true);

    QTimer::singleShot(80, this, &Tervalo::pollSessionsOfThisDesk);
    QTimer::singleShot(100, this, &Tervalo::requestSupportRequests);
    QTimer::singleShot(120, this, &Tervalo::requestPairings);
    m_deskSessionsPollTimer->start();

    p_reply->deleteLater();
}

void Tervalo::reportDeskKeyNotFound(const QString &p_details)
{
    const QString noText;
    emit showMessage(QStringLiteral("Request Service Desk"),
                     QStringLiteral("Support Desk key was not found!"), p_details);
    emit deskDetailsChanged(noText, noText, noText, noText, noText, 1, false);
}
