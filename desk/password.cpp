#include "tervalo.h"

#include "pathsegment.h"
#include "replybody.h"
#include "utility.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <optional>

namespace {

// Longest file name that the common file systems hold, in UTF-16 code
// units and in the bytes it is stored as.
const qsizetype longestFileName = 255;

// Characters that no file name can hold on one of the systems the program
// runs on; with one of them the record could land under another name.
bool unfitForFileName(QChar p_c)
{
    return p_c.unicode() < 0x20 || p_c == u'<' || p_c == u'>' || p_c == u'"' || p_c == u'|' || p_c == u'?'
        || p_c == u'*';
}

// The name and key come from the service: whatever they hold, the record is
// "<name>_<key>.json" directly in the working directory, or not written.
std::optional<QString> recordFileName(const QJsonObject &p_desk)
{
    QString name = p_desk.value(QStringLiteral("name")).toString() + QLatin1Char('_')
        + p_desk.value(QStringLiteral("key")).toString() + QStringLiteral(".json");
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'_';
        else if (unfitForFileName(c))
            return std::nullopt;
    }
    // Stored as it reads (no lone surrogate turned into another character)
    // and not too long to be stored at all.
    const QByteArray stored = QFile::encodeName(name);
    if (QFile::decodeName(stored) != name || name.size() > longestFileName || stored.size() > longestFileName)
        return std::nullopt;
    return name;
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
        pathFor(QStringLiteral("/v1/support_desks/%1"), m_supportDeskUUID),
        QString(), body);
    QNetworkReply *reply = m_networkManager->put(request, body);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, p_newPassword] { handlePasswordChangeReply(reply, p_newPassword); });
}

void Tervalo::handlePasswordChangeReply(QNetworkReply *p_reply, const QString &p_newPassword)
{
    if (p_reply->error() != QNetworkReply::NoError) {
        const QByteArray body = replyBody(p_reply);
        emit showMessage(QStringLiteral("Failed to change the password!"),
                         QStringLiteral("Changing the password was not successful. Please try again. "
                                        "The old password is still valid."),
                         p_reply->errorString() + QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }

    const QJsonDocument record = QJsonDocument::fromJson(p_reply->readAll());
    if (const std::optional<QString> fileName = recordFileName(record.object())) {
        // It holds the desk's password hash, which is as good as the password
        // here: the user's alone, also when an older file was not.
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        QFile file(*fileName);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text, ownerOnly)
            && file.setPermissions(ownerOnly))
            file.write(record.toJson(QJsonDocument::Indented));
    }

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
