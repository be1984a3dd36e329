#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkRequest>
#include <QString>

// Everything that talks to the directory service is built here: its
// configuration, the signed requests and the two keyed hashes.
namespace Utility {

// Credentials of the requests made in the application's own name.
const QString &apiKeyId();
const QString &apiSecret();

// A request for ServiceBaseUrl + p_path (+ "?" + p_query), dated now and
// signed with HMAC-SHA1 under p_secret. The body is not attached: the caller
// sends exactly p_body with the verb named in p_method.
QNetworkRequest createSignedRequest(const QString &p_keyId, const QString &p_secret,
                                    const QString &p_method, const QString &p_path,
                                    const QString &p_query, const QByteArray &p_body);

// A token that signs only the key descriptor; the viewer's access token.
QString createBearerToken(const QString &p_keyId, const QString &p_secret);

// Lower-case hex HMAC-SHA256 of the password under PasswordHashKey.
QString hashPassword(const QString &p_password);

// Lower-case hex HMAC-SHA256 of the desk key under DeskSecretKey.
QString deriveDeskSecret(const QString &p_deskKey);

namespace Detail {
// The five configuration values, loaded from the settings on first use.
struct Configuration
{
    QString baseUrl;
    QString apiKeyId;
    QString apiSecret;
    QString deskSecretKey;
    QString passwordHashKey;
};
const Configuration &configuration();

// Pieces of the signing scheme, exposed so that they can be checked alone.
QString keyDescriptor(const QString &p_keyId);
QString dateText(const QDateTime &p_utc);
QString stringToSign(const QString &p_descriptor, const QString &p_method, const QString &p_path,
                     const QString &p_query, const QString &p_dateText, const QByteArray &p_bodyDigest);
} // namespace Detail

} // namespace Utility
