/*
 * Builds the service's signed requests. A text made of the key descriptor, the verb, path and
 * query, an English GMT date and an optional base64 MD5 of the body is signed with HMAC-SHA1 under
 * the secret. The Authorization header carries a bearer token: the base64 descriptor, a dot, then
 * the hex signature. The same Date and Content-MD5 values also go into their own headers, so the
 * service can rebuild the signed text from the request.
 */
#include "utility.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace Utility {
namespace {

const QLocale &englishLocale()
{
    // Day and month names must be English whatever the system's language.
    static const QLocale locale(QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory);
    return locale;
}

QByteArray hmacSha1Hex(const QString &p_secret, const QString &p_message)
{
    return QMessageAuthenticationCode::hash(p_message.toUtf8(), p_secret.toUtf8(),
                                            QCryptographicHash::Sha1)
        .toHex();
}

// The result is the descriptor's UTF-8 bytes in base64, a dot, then the lower-case hex signature.
QByteArray token(const QString &p_descriptor, const QByteArray &p_signatureHex)
{
    return p_descriptor.toUtf8().toBase64() + '.' + p_signatureHex;
}

} // namespace

namespace Detail {

QString keyDescriptor(const QString &p_keyId)
{
    return QStringLiteral("{\"uuid\":\"%1\",\"algorithm\":\"HmacSHA1\"}").arg(p_keyId);
}

QString dateText(const QDateTime &p_utc)
{
    return englishLocale().toString(p_utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
        + QStringLiteral(" GMT");
}

QString stringToSign(const QString &p_descriptor, const QString &p_method, const QString &p_path,
                     const QString &p_query, const QString &p_dateText, const QByteArray &p_bodyDigest)
{
    const QChar lf(u'\n');
    // Each part ends in a line feed and one more closes the text; the Content-MD5 line is left out
    // when the body is empty, so a bodiless request signs one line fewer.
    QString text = p_descriptor + lf + p_method + lf + p_path + lf + p_query + lf
        + QStringLiteral("Date: ") + p_dateText + lf;
    if (!p_bodyDigest.isEmpty())
        text += QStringLiteral("Content-MD5: ") + QString::fromLatin1(p_bodyDigest) + lf;
    return text + lf;
}

} // namespace Detail

QNetworkRequest createSignedRequest(const QString &p_keyId, const QString &p_secret,
                                    const QString &p_method, const QString &p_path,
                                    const QString &p_query, const QByteArray &p_body)
{
    const QString date = Detail::dateText(QDateTime::currentDateTime().toUTC());
    const QString descriptor = Detail::keyDescriptor(p_keyId);

    QNetworkRequest request;
    QByteArray bodyDigest;
    if (!p_body.isEmpty()) {
        bodyDigest = QCryptographicHash::hash(p_body, QCryptographicHash::Md5).toBase64();
        request.setRawHeader("Content-MD5", bodyDigest);
    }
    const QString toSign =
        Detail::stringToSign(descriptor, p_method, p_path, p_query, date, bodyDigest);

    request.setRawHeader("Date", date.toLatin1());
    request.setRawHeader("Authorization",
                         "Bearer " + token(descriptor, hmacSha1Hex(p_secret, toSign)));
    request.setRawHeader("Content-Type", "application/json");

    QUrl url(Detail::configuration().baseUrl + p_path, QUrl::TolerantMode);
    if (!p_query.isEmpty())
        url.setQuery(p_query, QUrl::TolerantMode);
    request.setUrl(url);
    return request;
}

QString createBearerToken(const QString &p_keyId, const QString &p_secret)
{
    const QString descriptor = Detail::keyDescriptor(p_keyId);
    // Unlike a signed request, this token signs the descriptor alone, so it carries no date and
    // comes out the same every time for the same key and secret.
    return QString::fromLatin1(token(descriptor, hmacSha1Hex(p_secret, descriptor)));
}

} // namespace Utility
