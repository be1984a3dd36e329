#include "tervalo.h"

#include "utility.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

// The name and key come from the service: whatever they hold, the file must
// lie directly in the working directory.
QString recordFileName(const QJsonObject &p_desk)
{
    QString name = p_desk.value(QStringLiteral("name")).toString() + QLatin1Char('_')
        + p_desk.value(QStringLiteral("key")).toString();
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'_';
    }
    return name + QStringLiteral(".json");
}

} // namespace

void Tervalo::changePassword(const QString &p_oldPassword, const QString &p_newPassword)
{
    if (Utility::hashPassword(p_oldPassword) != m_passwordHash) {
        emit showMessage(QStringLiteral("Failed to change the password!"),
                         QStringLiteral("Old password was not correct. Please try again."), QString());
        return;
    }

    const QJsonObject tags{{QStringLiteral("password_hash"), Utility::hashPassword(p_newPassword)}};
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("tags"), tags}}).toJson(QJsonDocument::Compact);
    const QNetworkRequest request = Utility::createSignedRequest(
        Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("PUT"),
        QStringLiteral("/v1/support_desks/%1").arg(m_supportDeskUUID), QString(), body);
    QNetworkReply *reply = m_networkManager.put(request, body);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, p_newPassword] { handlePasswordChangeReply(reply, p_newPassword); });
}

void Tervalo::handlePasswordChangeReply(QNetworkReply *p_reply, const QString &p_newPassword)
{
    if (p_reply->error() != QNetworkReply::NoError) {
        const QByteArray body = p_reply->readAll();
        emit showMessage(QStringLiteral("Failed to change the password!"),
                         QStringLiteral("Changing the password was not successful. Please try again. "
                                        "The old password is still valid."),
                         p_reply->errorString() + QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }

    const QJsonDocument record = QJsonDocument::fromJson(p_reply->readAll());
    QFile file(recordFileName(record.object()));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write(record.toJson(QJsonDocument::Indented));
    file.close();

    emit showMessage(QStringLiteral("Password change successful"),
                     QStringLiteral("Successfully changed the password."),
                     QStringLiteral("Please inform anyone using the same support desk key about the new "
                                    "password. Other instances will only be able to use the support desk "
                                    "after they have entered the new password."));

    m_passwordHash = Utility::hashPassword(p_newPassword);
    m_settings.setValue(QStringLiteral("PasswordHash"), m_passwordHash);
    requestSupportDeskAndValidateKeyAndPassword();
    p_reply->deleteLater();
}
