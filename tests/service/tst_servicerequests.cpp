/*
 * Checks Utility's request signing, bearer tokens, HTTP date text and keyed hashes against
 * settings written in initTestCase. initTestCase also sets a German default locale and confirms
 * the system locale and a time zone offset that is not a whole number of hours before any other
 * slot runs. signedRequest rebuilds the expected string to sign and recomputes its HMAC-SHA1 with
 * QMessageAuthenticationCode. It compares the Date header with a locale-free formatter, httpDate,
 * applied to two UTC times taken just before and just after the call. bearerToken, dateText and
 * keyedHashes compare against fixed expected values.
 */
#include "testenvironment.h"
#include "utility.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTest>

// Runs under a German system locale and a local time zone half an hour off
// the hour from UTC (see CMakeLists.txt), so that a date in the wrong
// language or the wrong zone shows. Expected digests and tokens were
// computed with Python's hmac, hashlib and base64 modules.

namespace {

// Each expected URL in the rows is this base followed by the path and, if there is one, "?" and
// the query.
const QString baseUrl = QStringLiteral("https://directory.example.test");
const QString apiKeyId = QStringLiteral("3f2b8c1e-9d4a-4e6b-8f7c-2a1d5e9b0c43");
const QString apiSecret = QStringLiteral("k3g7m8q5g0r2x7w8j5y3m2a1k1");
// Both keys are 64 hexadecimal characters, and the expected hashes assume they are used as text
// (see keyedHashes_data).
const QString deskSecretKey = QStringLiteral("f0b3a5f206f35f705a82dcfc94d466c4d37cf3b27bc587038f5b5d8b624ec25d");
const QString passwordHashKey = QStringLiteral("bc985982c4bbbbb432705c106fc3d253f8c49903f3894c5761eab067e3a5bb25");

// The desk uuid is 36 characters long, like apiKeyId, so the length checks in signedRequest apply
// to both credential pairs.
const QString deskUUID = QStringLiteral("7d3e5a10-2b4c-4f6e-9a8b-1c0d2e3f4a5b");
const QString deskSecret = QStringLiteral("2d7ab945c805de727c3dfde3d42b68d2aa3bfdc4380dedacb79c05d6458613f5");

// The date header as the service expects it, built without QLocale.
QString httpDate(const QDateTime &p_utc)
{
    // QDate::dayOfWeek returns 1 for Monday through 7 for Sunday, hence the index minus one.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = p_utc.date();
    const QTime t = p_utc.time();
    // Every field has a fixed width, so the text is always 29 characters. For example, 5 March
    // 2027 at 09:04:03 gives "Fri, 05 Mar 2027 09:04:03 GMT". Milliseconds are not used.
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
}

QString descriptor(const QString &p_keyId)
{
    // The key id is inserted as is, with no JSON escaping, which the "key id with a double quote"
    // rows rely on.
    return QStringLiteral("{\"uuid\":\"") + p_keyId + QStringLiteral("\",\"algorithm\":\"HmacSHA1\"}");
}

} // namespace

class ServiceRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void applicationCredentials();
    void signedRequest_data();
    void signedRequest();
    void bearerToken_data();
    void bearerToken();
    void dateText_data();
    void dateText();
    void keyedHashes_data();
    void keyedHashes();
};

void ServiceRequestsTest::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    TestEnvironment::writeSettings({
        {QStringLiteral("ServiceBaseUrl"), baseUrl},
        {QStringLiteral("ServiceApiKeyId"), apiKeyId},
        {QStringLiteral("ServiceApiSecret"), apiSecret},
        {QStringLiteral("DeskSecretKey"), deskSecretKey},
        {QStringLiteral("PasswordHashKey"), passwordHashKey},
    });
    // With the default locale set to German, any date text built through the default QLocale would
    // come out with German day and month names and fail the checks.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // Without these the date checks below would prove nothing.
    QCOMPARE(QLocale::system().language(), QLocale::German);
    // offsetFromUtc is in seconds; for example, +05:30 gives 19800, and 19800 % 3600 is 1800, so a
    // date built in local time would be off by a part of an hour.
    QVERIFY(QDateTime::currentDateTime().offsetFromUtc() % 3600 != 0);
}

void ServiceRequestsTest::applicationCredentials()
{
    // The accessors return the settings unchanged.
    QCOMPARE(Utility::apiKeyId(), apiKeyId);
    QCOMPARE(Utility::apiSecret(), apiSecret);
}

void ServiceRequestsTest::signedRequest_data()
{
    QTest::addColumn<QString>("keyId");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("bodyDigest");
    QTest::addColumn<QString>("url");

    // An empty body has an empty expected digest, because such a request carries no Content-MD5
    // header.
    QTest::newRow("GET, no query, application credentials")
        << apiKeyId << apiSecret << QStringLiteral("GET") << QStringLiteral("/v1/support_desks/key/DESK-0815")
        << QString() << QByteArray() << QByteArray()
        << QStringLiteral("https://directory.example.test/v1/support_desks/key/DESK-0815");
    QTest::newRow("GET with query, desk credentials")
        << deskUUID << deskSecret << QStringLiteral("GET")
        << QStringLiteral("/v1/support_desks/%1/support_sessions").arg(deskUUID)
        << QStringLiteral("date_from=2027-03-04") << QByteArray() << QByteArray()
        << QStringLiteral("https://directory.example.test/v1/support_desks/%1/support_sessions"
                          "?date_from=2027-03-04").arg(deskUUID);
    // Each expected Content-MD5 is the Base64 text of the MD5 digest of the body bytes exactly as
    // given, so any change to spacing or key order in the body would change it.
    QTest::newRow("PUT with body")
        << apiKeyId << apiSecret << QStringLiteral("PUT") << QStringLiteral("/v1/support_desks/%1").arg(deskUUID)
        << QString() << QByteArray(R"({"tags":{"password_hash":"0123"}})") << QByteArray("5EoF8WKZczFWJRYH+TzDXX==")
        << QStringLiteral("https://directory.example.test/v1/support_desks/%1").arg(deskUUID);
    QTest::newRow("POST with body")
        << apiKeyId << apiSecret << QStringLiteral("POST") << QStringLiteral("/v1/support_sessions") << QString()
        << QByteArray(R"({"message":"Hallo","facility":"vnc.control"})") << QByteArray("ZMONNXpZZggthvMc+EEsuw==")
        << QStringLiteral("https://directory.example.test/v1/support_sessions");
    QTest::newRow("one-byte body")
        << apiKeyId << apiSecret << QStringLiteral("POST") << QStringLiteral("/v1/support_sessions") << QString()
        << QByteArray("x") << QByteArray("ndTkYSaMgDT1yFZOFVxnpg==")
        << QStringLiteral("https://directory.example.test/v1/support_sessions");
    // An empty secret still gives a request; the HMAC is computed with an empty key.
    QTest::newRow("empty secret")
        << apiKeyId << QString() << QStringLiteral("GET") << QStringLiteral("/v1/support_sessions/abc") << QString()
        << QByteArray() << QByteArray() << QStringLiteral("https://directory.example.test/v1/support_sessions/abc");
    // The URL carries the path and query percent-encoded as UTF-8, while the text rebuilt in
    // signedRequest uses the path and query before encoding.
    QTest::newRow("non-ASCII key id, path and query")
        << QStringLiteral("schlüssel-€") << QStringLiteral("gehéim") << QStringLiteral("GET")
        << QStringLiteral("/v1/support_desks/key/Schlüssel") << QStringLiteral("name=Jörg") << QByteArray()
        << QByteArray()
        << QStringLiteral("https://directory.example.test/v1/support_desks/key/Schl%C3%BCssel?name=J%C3%B6rg");
    QTest::newRow("key id with a double quote")
        << QStringLiteral("ab\"cd") << apiSecret << QStringLiteral("GET") << QStringLiteral("/v1/x") << QString()
        << QByteArray() << QByteArray() << QStringLiteral("https://directory.example.test/v1/x");
}

void ServiceRequestsTest::signedRequest()
{
    QFETCH(QString, keyId);
    QFETCH(QString, secret);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, bodyDigest);
    QFETCH(QString, url);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QNetworkRequest request = Utility::createSignedRequest(keyId, secret, method, path, query, body);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // rawHeaderList is compared in order: Content-MD5 comes first only when there is a body, then
    // Date, Authorization and Content-Type.
    QList<QByteArray> headers{"Date", "Authorization", "Content-Type"};
    if (!body.isEmpty())
        headers.prepend("Content-MD5");
    QCOMPARE(request.rawHeaderList(), headers);
    // rawHeader returns an empty array for a header that is absent, so an empty expected digest
    // also confirms the header is missing.
    QCOMPARE(request.rawHeader("Content-MD5"), bodyDigest);
    QCOMPARE(request.rawHeader("Content-Type"), QByteArray("application/json"));

    const QString date = QString::fromLatin1(request.rawHeader("Date"));
    QCOMPARE(date.size(), 29);
    // The two times bracket the call, so a second boundary crossed during the call still matches
    // one of them.
    QVERIFY2(date == httpDate(before) || date == httpDate(after), qPrintable(date));

    // The signature must cover exactly this text; recomputing it over the
    // expected text checks every line and every line feed.
    QString toSign = descriptor(keyId) + u'\n' + method + u'\n' + path + u'\n' + query + u'\n'
        + QStringLiteral("Date: ") + date + u'\n';
    // The Content-MD5 line is signed only when there is a body, and the text always ends with one
    // extra line feed.
    if (!body.isEmpty())
        toSign += QStringLiteral("Content-MD5: ") + QString::fromLatin1(bodyDigest) + u'\n';
    toSign += u'\n';
    // HMAC-SHA1 under the secret's UTF-8 bytes, written as 40 hexadecimal characters.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(toSign.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha1).toHex();
    // The token is the Base64 text of the descriptor, a dot, then the hexadecimal signature.
    const QByteArray token = descriptor(keyId).toUtf8().toBase64() + '.' + signature;
    const QByteArray authorization = request.rawHeader("Authorization");
    QCOMPARE(authorization, "Bearer " + token);
    // With a 36-character key id, the descriptor is 9 + 36 + 25 = 70 bytes. Its Base64 text is 96
    // characters and ends in "==", because 70 leaves one byte over after groups of three. The dot
    // therefore sits at offset 96 after "Bearer ", and the token is 96 + 1 + 40 = 137 characters.
    if (keyId.size() == 36) {
        QCOMPARE(authorization.size(), 7 + 137);
        QCOMPARE(authorization.mid(7 + 94, 3), QByteArray("==."));
    }

    // FullyEncoded makes non-ASCII characters show as percent escapes, as in the expected URLs.
    QCOMPARE(request.url().toString(QUrl::FullyEncoded), url);
    // An empty query leaves the URL with no query at all, not with a trailing "?".
    QCOMPARE(request.url().hasQuery(), !query.isEmpty());
}

void ServiceRequestsTest::bearerToken_data()
{
    QTest::addColumn<QString>("keyId");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("token");

    // Rows with the same key id share the same text before the dot; only the signature after it
    // changes with the secret.
    QTest::newRow("application credentials") << apiKeyId << apiSecret
        << QStringLiteral("eyJ1dWlkIjoiM2YyYjhjMWUtOWQ0YS00ZTZiLThmN2MtMmExZDVlOWIwYzQzIiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ=="
                          ".27d728e3ce201696de8803b912b17eb6060728ae");
    QTest::newRow("session credentials") << deskUUID << deskSecret
        << QStringLiteral("eyJ1dWlkIjoiN2QzZTVhMTAtMmI0Yy00ZjZlLTlhOGItMWMwZDJlM2Y0YTViIiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ=="
                          ".2a4e118fa0e288d5bb393c607eea0dc52abce1fb");
    QTest::newRow("empty secret") << apiKeyId << QString()
        << QStringLiteral("eyJ1dWlkIjoiM2YyYjhjMWUtOWQ0YS00ZTZiLThmN2MtMmExZDVlOWIwYzQzIiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ=="
                          ".f070a77043063914e6f771fa0ca6a80e834da1cd");
    QTest::newRow("empty key id and secret") << QString() << QString()
        << QStringLiteral("eyJ1dWlkIjoiIiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ==.999a90cf816c6b68c1d9a8a1f09052f295735e01");
    QTest::newRow("double quote, unescaped") << QStringLiteral("ab\"cd") << apiSecret
        << QStringLiteral("eyJ1dWlkIjoiYWIiY2QiLCJhbGdvcml0aG0iOiJIbWFjU0hBMSJ9.2a7e839734581ffcab521e05adb1811266550625");
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("schlüssel-€") << QStringLiteral("gehéim")
        << QStringLiteral("eyJ1dWlkIjoic2NobMO8c3NlbC3igqwiLCJhbGdvcml0aG0iOiJIbWFjU0hBMSJ9.a499aa0d5f86e3b99ff650d7641c4515a9e5a1eb");
}

void ServiceRequestsTest::bearerToken()
{
    QFETCH(QString, keyId);
    QFETCH(QString, secret);
    QFETCH(QString, token);

    // createBearerToken returns the token alone, without the "Bearer " prefix that
    // createSignedRequest puts in the header.
    QCOMPARE(Utility::createBearerToken(keyId, secret), token);
}

void ServiceRequestsTest::dateText_data()
{
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("text");

    // Builds a UTC time; the milliseconds default to zero.
    const auto at = [](int y, int m, int d, int h, int min, int s, int ms = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::UTC);
    };
    QTest::newRow("morning") << at(2027, 3, 5, 9, 4, 3) << QStringLiteral("Fri, 05 Mar 2027 09:04:03 GMT");
    // 23:59:59.999 must stay on the same day: the fraction is dropped, not rounded up to midnight.
    QTest::newRow("last second of a day, fraction dropped")
        << at(2024, 12, 29, 23, 59, 59, 999) << QStringLiteral("Sun, 29 Dec 2024 23:59:59 GMT");
    QTest::newRow("midnight") << at(2025, 7, 1, 0, 0, 0) << QStringLiteral("Tue, 01 Jul 2025 00:00:00 GMT");
    QTest::newRow("afternoon") << at(2026, 2, 28, 12, 30, 45) << QStringLiteral("Sat, 28 Feb 2026 12:30:45 GMT");
}

void ServiceRequestsTest::dateText()
{
    QFETCH(QDateTime, utc);
    QFETCH(QString, text);

    QCOMPARE(Utility::Detail::dateText(utc), text);
}

void ServiceRequestsTest::keyedHashes_data()
{
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("hash");

    // Keyed with the 64 characters of the configured key, not with the 32
    // bytes they spell in hexadecimal.
    QTest::newRow("password: empty") << true << QString()
        << QStringLiteral("3995dbbf1f5a84cbe999cc6db34764891d7e710d2cbedbbd7fc0f672cd3cacc7");
    QTest::newRow("password") << true << QStringLiteral("Secret123")
        << QStringLiteral("babf14cfc0bbdd3c7ec5ba73813a1c07aaaa131f65ca62a9f9da9fb59f32ed7a");
    QTest::newRow("password: leading blank kept") << true << QStringLiteral(" Secret123")
        << QStringLiteral("152c212ecb273dd7a10c02931603b30cf783624f3378060f1a8dfd62fdefc2ea");
    QTest::newRow("password: case kept") << true << QStringLiteral("secret123")
        << QStringLiteral("9ff7b3e92cfdd7fab523430d603dfa4a164cebf8466137983c6f0d9cadc571fc");
    QTest::newRow("password: non-ASCII as UTF-8") << true << QStringLiteral("Pässwörd€")
        << QStringLiteral("12baba8cb6bafcc68b325a693aac388882f5eb11dd3207b9a9d53fbe2d5b0f00");
    QTest::newRow("desk secret: empty") << false << QString()
        << QStringLiteral("ae6daf456e96b3f2695e9916c594e0812ef7fa10ca35bafdf7ed84149dd88251");
    // The same text as the "password" row gives a different digest, so the two functions are not
    // keyed alike.
    QTest::newRow("desk secret: same text as a password") << false << QStringLiteral("Secret123")
        << QStringLiteral("1ccc98990aa3ca8c99dc8ecf0bc2276503ad75a70e8d68d0933b07b0e6412a08");
    QTest::newRow("desk secret") << false << QStringLiteral("DESK-0815")
        << QStringLiteral("77456ff6c33a23840985415aadad161fe55b83bedc7f101c98268198397399c8");
}

void ServiceRequestsTest::keyedHashes()
{
    QFETCH(bool, password);
    QFETCH(QString, input);
    QFETCH(QString, hash);

    // The column picks the function, so both hashes share one set of rows.
    QCOMPARE(password ? Utility::hashPassword(input) : Utility::deriveDeskSecret(input), hash);
}

QTEST_GUILESS_MAIN(ServiceRequestsTest)
#include "tst_servicerequests.moc"
