/*
 * Checks that Utility uses the configured values exactly as written, with leading and trailing
 * blanks, mixed case and control characters kept, and that it reads them only once. initTestCase
 * writes the settings before any Utility call. valuesAreUsedAsRead and rfc4231 compare against
 * those values. valuesAreReadOnce is declared last, so QTest runs it last. It overwrites every
 * setting and expects the results computed before the overwrite to stay the same.
 */
#include "testenvironment.h"
#include "utility.h"

#include <QTest>

// The configuration holds odd values on purpose: the program must use them
// exactly as read, and the keyed hashes then reproduce the RFC 4231 vectors
// whose keys are text.

namespace {

const QString baseUrl = QStringLiteral("https://directory.example.test");
// The blanks at both ends must survive the read; trimming would change the key id.
const QString apiKeyId = QStringLiteral(" Key Id With Blanks ");
const QString apiSecret = QStringLiteral("MiXeD Secret ");
// Twenty copies of the control character U+000B, built with the fill constructor because it cannot
// be typed as a literal.
const QString deskSecretKey = QString(20, QChar(0x0b));
const QString passwordHashKey = QStringLiteral("Jefe");

} // namespace

class ConfigurationAsReadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesAreUsedAsRead();
    void rfc4231_data();
    void rfc4231();
    void valuesAreReadOnce();
};

void ConfigurationAsReadTest::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    // Written before the first Utility call of the run, so these are the values the program reads.
    TestEnvironment::writeSettings({
        {QStringLiteral("ServiceBaseUrl"), baseUrl},
        {QStringLiteral("ServiceApiKeyId"), apiKeyId},
        {QStringLiteral("ServiceApiSecret"), apiSecret},
        {QStringLiteral("DeskSecretKey"), deskSecretKey},
        {QStringLiteral("PasswordHashKey"), passwordHashKey},
    });
}

void ConfigurationAsReadTest::valuesAreUsedAsRead()
{
    QCOMPARE(Utility::apiKeyId(), apiKeyId);
    QCOMPARE(Utility::apiSecret(), apiSecret);
}

void ConfigurationAsReadTest::rfc4231_data()
{
    // password selects the keyed hash under test: true for hashPassword, false for
    // deriveDeskSecret.
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("hash");

    QTest::newRow("test case 1, desk secret key") << false << QStringLiteral("Hi There")
        << QStringLiteral("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    QTest::newRow("test case 2, password hash key") << true << QStringLiteral("what do ya want for nothing?")
        << QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

void ConfigurationAsReadTest::rfc4231()
{
    QFETCH(bool, password);
    QFETCH(QString, input);
    QFETCH(QString, hash);

    // The expected digests hold only if each key is used as the exact text in the settings.
    QCOMPARE(password ? Utility::hashPassword(input) : Utility::deriveDeskSecret(input), hash);
}

void ConfigurationAsReadTest::valuesAreReadOnce()
{
    // Both hashes are taken under the first settings before the file is overwritten.
    const QString passwordHash = Utility::hashPassword(QStringLiteral("what do ya want for nothing?"));
    const QString deskSecret = Utility::deriveDeskSecret(QStringLiteral("Hi There"));

    // Every value differs from the first settings, so a value that is read again would change at
    // least one of the comparisons below.
    TestEnvironment::writeSettings({
        {QStringLiteral("ServiceBaseUrl"), QStringLiteral("https://other.example.test")},
        {QStringLiteral("ServiceApiKeyId"), QStringLiteral("other-id")},
        {QStringLiteral("ServiceApiSecret"), QStringLiteral("other-secret")},
        {QStringLiteral("DeskSecretKey"), QStringLiteral("other-desk-key")},
        {QStringLiteral("PasswordHashKey"), QStringLiteral("other-password-key")},
    });

    QCOMPARE(Utility::apiKeyId(), apiKeyId);
    QCOMPARE(Utility::apiSecret(), apiSecret);
    QCOMPARE(Utility::hashPassword(QStringLiteral("what do ya want for nothing?")), passwordHash);
    QCOMPARE(Utility::deriveDeskSecret(QStringLiteral("Hi There")), deskSecret);
    const QNetworkRequest request = Utility::createSignedRequest(
        Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("GET"), QStringLiteral("/v1/x"), QString(), {});
    // The signed request still starts with the first base URL, not with the rewritten one.
    QCOMPARE(request.url().toString(), baseUrl + QStringLiteral("/v1/x"));
}

QTEST_GUILESS_MAIN(ConfigurationAsReadTest)
#include "tst_configurationasread.moc"
