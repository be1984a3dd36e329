/*
 * Changes the support desk's password at the service and settles whether the change really took
 * effect. changePassword checks the old password against the stored hash and sends a signed PUT
 * carrying only the new hash for the validated desk. handlePasswordChangeReply reports a definite
 * error as a failure and takes a returned desk record holding the new hash as confirmation. Any
 * other answer, including a timeout or a closed connection, goes to checkPasswordChange, which
 * looks the desk up by its key and compares the hash the service now holds. Each confirmation goes
 * through passwordChangeConfirmed, which writes the record file, stores the new hash and validates
 * the desk again.
 */
#include "tervalo.h"

#include "pathsegment.h"
#include "recordfile.h"
#include "replyoutcome.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

const QString failedTitle = QStringLiteral("Failed to change the password!");
const QString notChangedText = QStringLiteral(
    "Changing the password was not successful. Please try again. The old password is still valid.");
const QString unconfirmedTitle = QStringLiteral("Password change not confirmed");
const QString unconfirmedText = QStringLiteral(
    "It is not known whether the password was changed: the service did not confirm it, and looking the "
    "desk up again did not tell. If the desk then reports an invalid password, enter the new password in "
    "the menu via Password => Enter Password.");

// Writes the desk's record file. Why it is not in place, as it follows "its
// record file", or an empty text when it is.
QString writeRecord(const QJsonObject &p_desk)
{
    const std::optional<QString> fileName = recordFileName(p_desk);
    if (!fileName)
        return QStringLiteral("could not be written: the desk's name and key make no file name here");
    // It holds the desk's password hash, which is as good as the password here.
    const QString why = writeRecordFile(*fileName, QJsonDocument(p_desk).toJson(QJsonDocument::Indented));
    return why.isEmpty() ? QString() : QStringLiteral("\"%1\" could not be written: %2").arg(*fileName, why);
}

QString passwordHashOf(const QJsonObject &p_desk)
{
    // A desk without "tags" or without "password_hash" in them gives an empty text here.
    return p_desk.value(QStringLiteral("tags")).toObject().value(QStringLiteral("password_hash")).toString();
}

} // namespace

void Tervalo::changePassword(const QString &p_oldPassword, const QString &p_newPassword)
{
    // Only hashes are compared: m_passwordHash is the one read from the settings or adopted by an
    // earlier confirmed change.
    if (Utility::hashPassword(p_oldPassword) != m_passwordHash) {
        emit showMessage(failedTitle, QStringLiteral("Old password was not correct. Please try again."), QString());
        return;
    }
    // Without a desk's uuid the change would go to the collection of all desks.
    if (m_supportDeskUUID.isEmpty()) {
        emit showMessage(failedTitle,
                         QStringLiteral("No support desk has been validated yet. Please enter the support desk key "
                                        "and its password first, then change the password."),
                         QString());
        return;
    }

    // The body is {"tags":{"password_hash":<hash>}}; the new password itself never leaves this
    // method.
    const QJsonObject tags{{QStringLiteral("password_hash"), Utility::hashPassword(p_newPassword)}};
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("tags"), tags}}).toJson(QJsonDocument::Compact);
    const QNetworkRequest request = Utility::createSignedRequest(
        Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("PUT"),
        pathFor(QStringLiteral("/v1/support_desks/%1"), m_supportDeskUUID),
        QString(), body);
    QNetworkReply *reply = withDeadline(m_networkManager->put(request, body));
    // Copied now, so that a later check asks about the desk this PUT went to, even if
    // m_supportDeskUUID changes before the reply finishes.
    const QString deskUUID = m_supportDeskUUID;
    connect(reply, &QNetworkReply::finished, this, [this, reply, p_newPassword, deskUUID] {
        handlePasswordChangeReply(reply, p_newPassword, deskUUID);
    });
}

void Tervalo::handlePasswordChangeReply(QNetworkReply *p_reply, const QString &p_newPassword,
                                        const QString &p_deskUUID)
{
    const QByteArray body = replyBody(p_reply);
    const QString newHash = Utility::hashPassword(p_newPassword);

    // A definite failure: the reply failed, but outcomeUnknown says the service did not carry it
    // out, for example because it answered with an HTTP status.
    if (p_reply->error() != QNetworkReply::NoError && !outcomeUnknown(p_reply)) {
        emit showMessage(failedTitle, notChangedText, p_reply->errorString() + QString::fromUtf8(body));
        p_reply->deleteLater();
        return;
    }

    // Only the desk record with the new hash confirms the change. Without
    // it the service may still have carried it out: the desk tells.
    const QJsonDocument record = QJsonDocument::fromJson(body);
    const QJsonObject desk = record.object();
    // An error that got this far left the outcome unknown. A success counts only with a JSON
    // object that has a name and a key, since the record file is named after them, and that holds
    // the new hash.
    if (p_reply->error() != QNetworkReply::NoError || !record.isObject()
        || desk.value(QStringLiteral("name")).toString().isEmpty()
        || desk.value(QStringLiteral("key")).toString().isEmpty() || passwordHashOf(desk) != newHash) {
        checkPasswordChange(p_deskUUID, newHash,
                            p_reply->error() != QNetworkReply::NoError ? errorText(p_reply) : unexpectedAnswer(body));
        p_reply->deleteLater();
        return;
    }

    passwordChangeConfirmed(desk, newHash);
    p_reply->deleteLater();
}

void Tervalo::checkPasswordChange(const QString &p_deskUUID, const QString &p_newHash, const QString &p_details)
{
    // Read only: the desk's validity and identity are the validation's.
    QNetworkReply *reply = m_supportDeskKey.isEmpty() ? nullptr : sendKeyLookup();
    // With no stored key, or with no lookup sent, nothing can settle the outcome, so the user is
    // told how to enter the new password by hand.
    if (!reply) {
        emit showMessage(unconfirmedTitle, unconfirmedText, p_details);
        return;
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply, p_deskUUID, p_newHash, p_details] {
        handlePasswordChangeCheck(reply, p_deskUUID, p_newHash, p_details);
    });
}

void Tervalo::handlePasswordChangeCheck(QNetworkReply *p_reply, const QString &p_deskUUID,
                                        const QString &p_newHash, const QString &p_details)
{
    const QByteArray body = replyBody(p_reply);
    const QJsonObject desk = QJsonDocument::fromJson(body).object();
    const QString serviceHash = passwordHashOf(desk);

    // The checks run in this order, so that a lookup answered for another key or another desk is
    // never read as confirmation or as refusal.
    if (p_reply->error() != QNetworkReply::NoError) {
        emit showMessage(unconfirmedTitle, unconfirmedText,
                         p_details + QLatin1Char('\n') + errorText(p_reply) + QString::fromUtf8(body));
    } else if (desk.value(QStringLiteral("key")).toString() != m_supportDeskKey
               || desk.value(QStringLiteral("uuid")).toString() != p_deskUUID) {
        emit showMessage(unconfirmedTitle, unconfirmedText, p_details);
    } else if (serviceHash == p_newHash) {
        passwordChangeConfirmed(desk, p_newHash);
    } else if (serviceHash == m_passwordHash) {
        emit showMessage(failedTitle, notChangedText, p_details);
    } else {
        emit showMessage(unconfirmedTitle, unconfirmedText, p_details);
    }
    p_reply->deleteLater();
}

void Tervalo::passwordChangeConfirmed(const QJsonObject &p_desk, const QString &p_newHash)
{
    // A record file that cannot be written does not undo the change at the service, so the message
    // still reports success and says why the file is missing.
    const QString notWritten = writeRecord(p_desk);
    const QString text = notWritten.isEmpty()
        ? QStringLiteral("Successfully changed the password.")
        : QStringLiteral("Successfully changed the password at the service, but its record file ") + notWritten
            + QLatin1Char('.');

    emit showMessage(QStringLiteral("Password change successful"), text,
                     QStringLiteral("Please inform anyone using the same support desk key about the new "
                                    "password. Other instances will only be able to use the support desk "
                                    "after they have entered the new password."));

    // The new hash is adopted only after confirmation. It is stored in the settings and then
    // checked against the service again.
    m_passwordHash = p_newHash;
    m_settings.setValue(QStringLiteral("PasswordHash"), m_passwordHash);
    requestSupportDeskAndValidateKeyAndPassword();
}
