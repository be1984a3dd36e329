#include "utility.h"

#include <QMessageAuthenticationCode>

namespace Utility {
namespace {

// The key is the configured text's own bytes, never hex-decoded: the service
// computes the same hashes that way.
QString hmacSha256Hex(const QString &p_key, const QString &p_message)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(p_message.toUtf8(), p_key.toUtf8(),
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

} // namespace

QString hashPassword(const QString &p_password)
{
    return hmacSha256Hex(Detail::configuration().passwordHashKey, p_password);
}

QString deriveDeskSecret(const QString &p_deskKey)
{
    return hmacSha256Hex(Detail::configuration().deskSecretKey, p_deskKey);
}

} // namespace Utility
