/*
 * Loads the service's five configuration values from the user's INI settings on the first call and
 * hands out references to that single copy, two of which serve as the application's own
 * credentials.
 */
#include "utility.h"

#include <QSettings>

namespace Utility {
namespace Detail {

const Configuration &configuration()
{
    // Read once: a change to the file takes effect at the next start.
    static const Configuration values = [] {
        // A key missing from the file reads as an invalid value, so its field becomes an empty
        // string rather than failing.
        const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                                 QStringLiteral("Tervalo"), QStringLiteral("Tervalo"));
        Configuration c;
        c.baseUrl = settings.value(QStringLiteral("ServiceBaseUrl")).toString();
        c.apiKeyId = settings.value(QStringLiteral("ServiceApiKeyId")).toString();
        c.apiSecret = settings.value(QStringLiteral("ServiceApiSecret")).toString();
        c.deskSecretKey = settings.value(QStringLiteral("DeskSecretKey")).toString();
        c.passwordHashKey = settings.value(QStringLiteral("PasswordHashKey")).toString();
        return c;
    }();
    return values;
}

} // namespace Detail

const QString &apiKeyId()
{
    return Detail::configuration().apiKeyId;
}

const QString &apiSecret()
{
    return Detail::configuration().apiSecret;
}

} // namespace Utility
