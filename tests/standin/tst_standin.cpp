// The stand-in directory service must be as strict a peer as the real one:
// whatever Utility signs is accepted, and any change to a signed request is
// refused.

#include "standindirectoryservice.h"
#include "testenvironment.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Selects the key pair that signs a call: the application key id and secret from the settings, or
// the desk uuid with the secret derived from the desk key.
enum class Credentials { Service, Desk };

// Each way rejectsChangedRequests alters a request after signing, or signs it with other keys.
enum class Change {
    Body,
    // The body and its Content-MD5 are both changed to match each other, so only the signature can
    // reveal the change.
    BodyAndDigest,
    Path,
    Query,
    DateBySecond,
    StaleDate,
    Secret,
    KeyId,
    OtherCredentials,
    ContentType,
    // Content-MD5 is emptied while the signature still covers the digest line the request no
    // longer carries.
    DigestDropped,
};

// status stays 0 when the reply has no HTTP status, for example after a timeout. body is empty
// when the reply is not a JSON object.
struct Answer
{
    int status = 0;
    QJsonObject body;
};

QByteArray withLastByteChanged(QByteArray p_bytes)
{
    // Any last byte other than 'x' becomes 'x', and 'x' becomes 'y', so the result always differs
    // from the input. The input must not be empty.
    p_bytes.back() = p_bytes.back() == 'x' ? 'y' : 'x';
    return p_bytes;
}

// Same rule as withLastByteChanged, applied to the last character of a non-empty text.
QString withLastCharChanged(QString p_text)
{
    p_text.back() = p_text.back() == u'x' ? u'y' : u'x';
    return p_text;
}

QString yesterday()
{
    // Yesterday's UTC date in ISO form, used as date_from so sessions from today are inside the
    // range.
    return QDateTime::currentDateTimeUtc().addDays(-1).date().toString(Qt::ISODate);
}

} // namespace

// Registers both enums as metatypes so they can be data columns and QFETCH can read them.
Q_DECLARE_METATYPE(Credentials)
Q_DECLARE_METATYPE(Change)

class StandInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptsSignedCalls_data();
    void acceptsSignedCalls();
    void rejectsChangedRequests_data();
    void rejectsChangedRequests();
    void answersGoodRequestsForUnknownThingsWithErrors_data();
    void answersGoodRequestsForUnknownThingsWithErrors();
    void startedSessionIsFollowedByItsState();
    void lookupDecodesTheKeySegment();
    void overrideAnswersInsteadOfTheCall();
    void storedPasswordHashIsTheProgramsHash();

private:
    QString keyId(Credentials p_credentials) const;
    QString secret(Credentials p_credentials) const;
    QByteArray sessionStartBody(const QString &p_connectionUuid) const;
    Answer send(const QNetworkRequest &p_request, const QByteArray &p_method, const QByteArray &p_body);
    Answer sendSigned(Credentials p_credentials, const QByteArray &p_method, const QString &p_path,
                      const QString &p_query = {}, const QByteArray &p_body = {});
    QJsonObject lastLoggedRequest();

    // One service instance serves all test functions; init resets it before each one.
    StandInDirectoryService m_service;
    QNetworkAccessManager m_network;
    QString m_deskUuid;
    QString m_deskKey;
    // Taken from the seed in initTestCase: the first desk, and the first connection of the first
    // device's client.
    QString m_connectionUuid;
};

void StandInTest::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    QVERIFY(m_service.start());
    // The settings are written before this test makes its first Utility call, so the key id check
    // at the end compares against them.
    TestEnvironment::writeSettings(m_service.settingsFor(m_service.seed()));
    m_service.trustCa();

    // The seed must list at least one desk and one device with one connection, or first() has
    // nothing to return.
    const QJsonObject desk = m_service.seed().value(QStringLiteral("desks")).toArray().first().toObject();
    m_deskUuid = desk.value(QStringLiteral("uuid")).toString();
    m_deskKey = desk.value(QStringLiteral("key")).toString();
    m_connectionUuid = m_service.seed().value(QStringLiteral("devices")).toArray().first().toObject()
                           .value(QStringLiteral("client")).toObject()
                           .value(QStringLiteral("connections")).toArray().first().toObject()
                           .value(QStringLiteral("uuid")).toString();
    // Stops the run early if the seed lacks these values, instead of failing later in every row.
    QVERIFY(!m_deskUuid.isEmpty());
    QVERIFY(!m_connectionUuid.isEmpty());
    QCOMPARE(Utility::apiKeyId(), m_service.apiKeyId());
}

void StandInTest::init()
{
    // Clears state and the request log, so counts such as the two logged requests in
    // overrideAnswersInsteadOfTheCall include only the current function's calls.
    m_service.reset();
}

void StandInTest::cleanup()
{
    m_service.reportLogIfFailed();
}

QString StandInTest::keyId(Credentials p_credentials) const
{
    // For desk credentials, the key id is the desk's uuid.
    return p_credentials == Credentials::Service ? Utility::apiKeyId() : m_deskUuid;
}

QString StandInTest::secret(Credentials p_credentials) const
{
    // The desk secret is derived from the desk key with the same Utility function the program
    // uses.
    return p_credentials == Credentials::Service ? Utility::apiSecret()
                                                 : Utility::deriveDeskSecret(m_deskKey);
}

QByteArray StandInTest::sessionStartBody(const QString &p_connectionUuid) const
{
    // As the program writes it: compact, keys in sorted order.
    const QVariantMap session{{QStringLiteral("connection_uuid"), p_connectionUuid},
                              {QStringLiteral("facility"), QStringLiteral("vnc.control")},
                              {QStringLiteral("message"), QStringLiteral("Please accept")},
                              {QStringLiteral("support_desk_uuid"), m_deskUuid}};
    // QJsonObject keeps its keys sorted, and Compact leaves out whitespace. The bytes signed,
    // hashed into Content-MD5 and sent are therefore the same every time.
    return QJsonDocument(QJsonObject::fromVariantMap(session)).toJson(QJsonDocument::Compact);
}

Answer StandInTest::send(const QNetworkRequest &p_request, const QByteArray &p_method,
                         const QByteArray &p_body)
{
    // Sent the way the program sends each verb.
    QNetworkReply *reply = p_method == "GET" ? m_network.get(p_request)
        : p_method == "PUT"                  ? m_network.put(p_request, p_body)
        : p_method == "POST"                 ? m_network.post(p_request, p_body)
                                             : m_network.sendCustomRequest(p_request, p_method, p_body);
    // The spy exists before isFinished is checked, so a finish in between is not missed. After 30
    // seconds without a finish, the answer is read as it stands, with status 0.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(30000);
    Answer answer;
    // A missing status attribute reads as 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not JSON, or is a JSON array, yields an empty object.
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    // deleteLater frees the reply once control is back in the event loop, after its data has been
    // read.
    reply->deleteLater();
    return answer;
}

Answer StandInTest::sendSigned(Credentials p_credentials, const QByteArray &p_method, const QString &p_path,
                               const QString &p_query, const QByteArray &p_body)
{
    // The method text passed for signing is the verb that send uses, so the signed verb and the
    // sent verb always agree.
    const QNetworkRequest request =
        Utility::createSignedRequest(keyId(p_credentials), secret(p_credentials),
                                     QString::fromLatin1(p_method), p_path, p_query, p_body);
    return send(request, p_method, p_body);
}

QJsonObject StandInTest::lastLoggedRequest()
{
    const QJsonArray requests = m_service.requests();
    // An empty log gives an empty object, so value lookups return defaults and the comparisons
    // fail instead of reading past the end.
    return requests.isEmpty() ? QJsonObject() : requests.last().toObject();
}

void StandInTest::acceptsSignedCalls_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("replyMember");

    const QString desk = QStringLiteral("/v1/support_desks/") + m_deskUuid;
    // A password change to the hash of "demo", which storedPasswordHashIsTheProgramsHash shows is
    // already the stored hash.
    const QByteArray sameHash = QByteArrayLiteral("{\"tags\":{\"password_hash\":\"")
        + Utility::hashPassword(QStringLiteral("demo")).toLatin1() + QByteArrayLiteral("\"}}");

    QTest::newRow("key lookup") << Credentials::Service << QByteArray("GET")
                                << QStringLiteral("/v1/support_desks/key/") + m_deskKey << QString()
                                << QByteArray() << QStringLiteral("uuid");
    QTest::newRow("support requests") << Credentials::Desk << QByteArray("GET")
                                      << desk + QStringLiteral("/support_requests") << QString()
                                      << QByteArray() << QStringLiteral("values");
    QTest::newRow("pairings") << Credentials::Desk << QByteArray("GET") << desk + QStringLiteral("/pairings")
                              << QString() << QByteArray() << QStringLiteral("values");
    // The desk's session list needs a date_from query; yesterday gives a valid date.
    QTest::newRow("desk sessions") << Credentials::Desk << QByteArray("GET")
                                   << desk + QStringLiteral("/support_sessions")
                                   << QStringLiteral("date_from=") + yesterday() << QByteArray()
                                   << QStringLiteral("values");
    QTest::newRow("password change") << Credentials::Service << QByteArray("PUT") << desk << QString()
                                     << sameHash << QStringLiteral("tags");
    QTest::newRow("session start") << Credentials::Service << QByteArray("POST")
                                   << QStringLiteral("/v1/support_sessions") << QString()
                                   << sessionStartBody(m_connectionUuid) << QStringLiteral("secret");
}

void StandInTest::acceptsSignedCalls()
{
    QFETCH(Credentials, credentials);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(QString, replyMember);

    const Answer answer = sendSigned(credentials, method, path, query, body);
    QCOMPARE(answer.status, 200);
    // On failure, the message shows the whole reply body.
    QVERIFY2(answer.body.contains(replyMember), QJsonDocument(answer.body).toJson().constData());

    const QJsonObject logged = lastLoggedRequest();
    // The log must record the call as accepted, with the path, query and body exactly as signed;
    // the body is logged as text and compared as UTF-8 bytes.
    QCOMPARE(logged.value(QStringLiteral("accepted")).toBool(), true);
    QCOMPARE(logged.value(QStringLiteral("path")).toString(), path);
    QCOMPARE(logged.value(QStringLiteral("query")).toString(), query);
    QCOMPARE(logged.value(QStringLiteral("body")).toString().toUtf8(), body);
}

void StandInTest::rejectsChangedRequests_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Change>("change");

    const QString lookup = QStringLiteral("/v1/support_desks/key/") + m_deskKey;
    const QString start = QStringLiteral("/v1/support_sessions");
    const QString sessions = QStringLiteral("/v1/support_desks/%1/support_sessions").arg(m_deskUuid);
    const QString pairings = QStringLiteral("/v1/support_desks/%1/pairings").arg(m_deskUuid);
    const QString dateFrom = QStringLiteral("date_from=") + yesterday();
    const QByteArray body = sessionStartBody(m_connectionUuid);
    const QByteArray get("GET");
    const QByteArray post("POST");

    // Every row is first sent unchanged and must succeed, so each row must name a call that the
    // service accepts.
    QTest::newRow("body") << Credentials::Service << post << start << QString() << body << Change::Body;
    QTest::newRow("body with its digest") << Credentials::Service << post << start << QString() << body
                                          << Change::BodyAndDigest;
    QTest::newRow("digest dropped") << Credentials::Service << post << start << QString() << body
                                    << Change::DigestDropped;
    QTest::newRow("path") << Credentials::Service << get << lookup << QString() << QByteArray()
                          << Change::Path;
    QTest::newRow("query") << Credentials::Desk << get << sessions << dateFrom << QByteArray()
                           << Change::Query;
    QTest::newRow("date one second later") << Credentials::Service << get << lookup << QString()
                                           << QByteArray() << Change::DateBySecond;
    QTest::newRow("signed with a stale date") << Credentials::Service << get << lookup << QString()
                                              << QByteArray() << Change::StaleDate;
    QTest::newRow("service secret") << Credentials::Service << post << start << QString() << body
                                    << Change::Secret;
    QTest::newRow("desk secret") << Credentials::Desk << get << pairings << QString() << QByteArray()
                                 << Change::Secret;
    QTest::newRow("key identifier") << Credentials::Service << get << lookup << QString() << QByteArray()
                                    << Change::KeyId;
    // These two rows swap the key pairs in both directions: each pair is valid, but not for the
    // call it signs.
    QTest::newRow("desk call signed as the service") << Credentials::Desk << get << pairings << QString()
                                                     << QByteArray() << Change::OtherCredentials;
    QTest::newRow("service call signed as the desk") << Credentials::Service << get << lookup << QString()
                                                     << QByteArray() << Change::OtherCredentials;
    QTest::newRow("content type") << Credentials::Service << get << lookup << QString() << QByteArray()
                                  << Change::ContentType;
}

void StandInTest::rejectsChangedRequests()
{
    QFETCH(Credentials, credentials);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(Change, change);

    // As built, the request is good: only the change can make it fail.
    QCOMPARE(sendSigned(credentials, method, path, query, body).status, 200);

    // Changes to the key id or secret are made before signing, so Utility signs correctly with the
    // wrong keys and no change is needed afterwards.
    QString signingKeyId = keyId(credentials);
    QString signingSecret = secret(credentials);
    if (change == Change::Secret)
        signingSecret = withLastCharChanged(signingSecret);
    if (change == Change::KeyId)
        signingKeyId = withLastCharChanged(signingKeyId);
    if (change == Change::OtherCredentials) {
        const Credentials other = credentials == Credentials::Service ? Credentials::Desk : Credentials::Service;
        signingKeyId = keyId(other);
        signingSecret = secret(other);
    }
    QNetworkRequest request = Utility::createSignedRequest(signingKeyId, signingSecret,
                                                           QString::fromLatin1(method), path, query, body);
    // Unless the body is changed below, the body sent is the one that was signed.
    QByteArray sent = body;
    // The URL is copied and set back on the request after the switch, so path and query changes
    // happen after signing.
    QUrl url = request.url();

    switch (change) {
    case Change::Body:
        sent = withLastByteChanged(body);
        break;
    case Change::BodyAndDigest:
        sent = withLastByteChanged(body);
        // The digest is recomputed over the changed bytes, so the header and body agree again.
        request.setRawHeader("Content-MD5", QCryptographicHash::hash(sent, QCryptographicHash::Md5).toBase64());
        break;
    case Change::DigestDropped:
        request.setRawHeader("Content-MD5", QByteArray());
        break;
    case Change::Path:
        // Changes the last character of the path, for example the last character of the desk key
        // in the lookup path.
        url.setPath(withLastCharChanged(path));
        break;
    case Change::Query:
        // Moves date_from one more day back, to two days ago, while the signature still covers
        // yesterday.
        url.setQuery(QStringLiteral("date_from=") + QDate::fromString(yesterday(), Qt::ISODate)
                                                        .addDays(-1).toString(Qt::ISODate));
        break;
    case Change::DateBySecond: {
        const QLocale english(QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory);
        const QString date = QString::fromLatin1(request.rawHeader("Date"));
        // Parsed with an English locale because the header uses English day and month names.
        // chopped(4) removes " GMT"; for example, "Fri, 05 Mar 2027 09:04:03 GMT" becomes "Fri, 05
        // Mar 2027 09:04:03".
        QDateTime moment = english.toDateTime(date.chopped(4), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
        // toDateTime reads the time as local time, so the spec is set to UTC before the second is
        // added. The new header is formatted the same way, but the signature still covers the old
        // date.
        moment.setTimeSpec(Qt::UTC);
        QVERIFY(moment.isValid());
        request.setRawHeader("Date", Utility::Detail::dateText(moment.addSecs(1)).toLatin1());
        break;
    }
    case Change::StaleDate: {
        // Signed correctly, but ten minutes old: outside the service's window.
        const QString date = Utility::Detail::dateText(QDateTime::currentDateTimeUtc().addSecs(-600));
        // Builds the Authorization header by hand with the Detail helpers, in the same form
        // createSignedRequest uses, so only the age of the date is wrong.
        const QString descriptor = Utility::Detail::keyDescriptor(signingKeyId);
        const QString toSign = Utility::Detail::stringToSign(descriptor, QString::fromLatin1(method), path,
                                                             query, date, QByteArray());
        const QByteArray signature = QMessageAuthenticationCode::hash(
            toSign.toUtf8(), signingSecret.toUtf8(), QCryptographicHash::Sha1).toHex();
        request.setRawHeader("Date", date.toLatin1());
        request.setRawHeader("Authorization",
                             "Bearer " + descriptor.toUtf8().toBase64() + '.' + signature);
        break;
    }
    case Change::ContentType:
        // A request that is otherwise untouched must fail once its content type is no longer JSON.
        request.setRawHeader("Content-Type", "text/plain");
        break;
    case Change::Secret:
    case Change::KeyId:
    case Change::OtherCredentials:
        break;
    }
    request.setUrl(url);

    const Answer answer = send(request, method, sent);
    // Each change must give 401 with a non-empty error text.
    QCOMPARE(answer.status, 401);
    QVERIFY(!answer.body.value(QStringLiteral("error")).toString().isEmpty());

    const QJsonObject logged = lastLoggedRequest();
    // toBool(true) makes a missing "accepted" field fail the comparison. The logged reason must
    // equal the error text returned to the client.
    QCOMPARE(logged.value(QStringLiteral("accepted")).toBool(true), false);
    QCOMPARE(logged.value(QStringLiteral("status")).toInt(), 401);
    QCOMPARE(logged.value(QStringLiteral("reason")).toString(), answer.body.value(QStringLiteral("error")).toString());
}

void StandInTest::answersGoodRequestsForUnknownThingsWithErrors_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QString sessions = QStringLiteral("/v1/support_desks/%1/support_sessions").arg(m_deskUuid);
    // These calls are signed correctly, so unknown things give 404 and bad or missing input gives
    // 400, never 401.
    QTest::newRow("unknown desk key") << Credentials::Service << QByteArray("GET")
                                      << QStringLiteral("/v1/support_desks/key/no-such-desk") << QString()
                                      << QByteArray() << 404;
    QTest::newRow("unknown session") << Credentials::Service << QByteArray("GET")
                                     << QStringLiteral("/v1/support_sessions/no-such-session") << QString()
                                     << QByteArray() << 404;
    QTest::newRow("unknown call") << Credentials::Service << QByteArray("GET")
                                  << QStringLiteral("/v1/support_desks") << QString() << QByteArray() << 404;
    QTest::newRow("desk sessions without date_from") << Credentials::Desk << QByteArray("GET") << sessions
                                                     << QString() << QByteArray() << 400;
    QTest::newRow("desk sessions with a bad date_from")
        << Credentials::Desk << QByteArray("GET") << sessions << QStringLiteral("date_from=yesterday")
        << QByteArray() << 400;
    // A session start for a connection the seed does not have.
    QTest::newRow("session for an unknown connection")
        << Credentials::Service << QByteArray("POST") << QStringLiteral("/v1/support_sessions") << QString()
        << sessionStartBody(QStringLiteral("no-such-connection")) << 400;
}

void StandInTest::answersGoodRequestsForUnknownThingsWithErrors()
{
    QFETCH(Credentials, credentials);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    const Answer answer = sendSigned(credentials, method, path, query, body);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.body.contains(QStringLiteral("error")));
    // None of these calls leaves a session behind, including the failed session start.
    QVERIFY(m_service.state().value(QStringLiteral("sessions")).toArray().isEmpty());
}

void StandInTest::startedSessionIsFollowedByItsState()
{
    const Answer started = sendSigned(Credentials::Service, "POST", QStringLiteral("/v1/support_sessions"),
                                      QString(), sessionStartBody(m_connectionUuid));
    QCOMPARE(started.status, 200);
    // A started session answers with its uuid and a non-empty secret.
    const QString session = started.body.value(QStringLiteral("uuid")).toString();
    QVERIFY(!session.isEmpty());
    QVERIFY(!started.body.value(QStringLiteral("secret")).toString().isEmpty());

    const QString path = QStringLiteral("/v1/support_sessions/") + session;
    Answer state = sendSigned(Credentials::Service, "GET", path);
    QCOMPARE(state.status, 200);
    // A new session is PENDING with a null finished_ts, and its client is reported as connected.
    QCOMPARE(state.body.value(QStringLiteral("status")).toString(), QStringLiteral("PENDING"));
    QVERIFY(state.body.value(QStringLiteral("finished_ts")).isNull());
    QCOMPARE(state.body.value(QStringLiteral("client")).toObject().value(QStringLiteral("connected")).toBool(),
             true);
    // The facility URL points at this service's port and ends with the session uuid.
    QCOMPARE(state.body.value(QStringLiteral("facility_data")).toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("wss://127.0.0.1:%1/vnc/%2").arg(m_service.port()).arg(session));

    // What the control interface changes is what the next state call reports.
    m_service.setSession(session, {{QStringLiteral("status"), QStringLiteral("ACCEPTED")},
                                   {QStringLiteral("response_message"), QStringLiteral("Go ahead")}});
    // The client uuid comes from the session entry in the service state, so the change reaches the
    // client of this session.
    const QString client = m_service.state().value(QStringLiteral("sessions")).toArray().first().toObject()
                               .value(QStringLiteral("client_uuid")).toString();
    m_service.setClientConnected(client, false);
    state = sendSigned(Credentials::Service, "GET", path);
    QCOMPARE(state.body.value(QStringLiteral("status")).toString(), QStringLiteral("ACCEPTED"));
    QCOMPARE(state.body.value(QStringLiteral("response_message")).toString(), QStringLiteral("Go ahead"));
    QCOMPARE(state.body.value(QStringLiteral("client")).toObject().value(QStringLiteral("connected")).toBool(true),
             false);

    // A session that finished before date_from is no longer listed for the desk.
    const QString sessions = QStringLiteral("/v1/support_desks/%1/support_sessions").arg(m_deskUuid);
    // An unfinished session is listed even when date_from is tomorrow.
    const QString tomorrow = QDateTime::currentDateTimeUtc().addDays(1).date().toString(Qt::ISODate);
    QCOMPARE(sendSigned(Credentials::Desk, "GET", sessions, QStringLiteral("date_from=") + tomorrow)
                 .body.value(QStringLiteral("values")).toArray().size(), 1);
    m_service.setSession(session, {{QStringLiteral("finished"), true}});
    // Once finished, the session has a finish time in text. It is listed from yesterday but not
    // from tomorrow, because it finished before that date.
    QVERIFY(sendSigned(Credentials::Service, "GET", path).body.value(QStringLiteral("finished_ts")).isString());
    QCOMPARE(sendSigned(Credentials::Desk, "GET", sessions, QStringLiteral("date_from=") + yesterday())
                 .body.value(QStringLiteral("values")).toArray().size(), 1);
    QCOMPARE(sendSigned(Credentials::Desk, "GET", sessions, QStringLiteral("date_from=") + tomorrow)
                 .body.value(QStringLiteral("values")).toArray().size(), 0);
}

void StandInTest::lookupDecodesTheKeySegment()
{
    // A key with characters that must be encoded, sent the way the program
    // encodes it: the signature covers the encoded path, the lookup the key.
    const QString key = QStringLiteral("Ä desk/1?");
    // Adds a second desk to a copy of the seed, then posts the whole seed to the control
    // interface.
    QJsonObject seed = m_service.seed();
    QJsonArray desks = seed.value(QStringLiteral("desks")).toArray();
    desks.append(QJsonObject{{QStringLiteral("uuid"), QStringLiteral("6a1d0c9e-1111-4222-8333-944455556666")},
                             {QStringLiteral("key"), key},
                             {QStringLiteral("name"), QStringLiteral("Second desk")},
                             {QStringLiteral("password"), QStringLiteral("second")}});
    seed.insert(QStringLiteral("desks"), desks);
    m_service.control("POST", QStringLiteral("/_control/seed"), seed);

    // QUrl::toPercentEncoding leaves only unreserved characters as they are, so the blank becomes
    // %20, "/" becomes %2F, "?" becomes %3F, and "Ä" becomes its UTF-8 bytes %C3%84. The key
    // therefore stays a single path segment.
    const QString path = QStringLiteral("/v1/support_desks/key/")
        + QString::fromLatin1(QUrl::toPercentEncoding(key));
    const Answer answer = sendSigned(Credentials::Service, "GET", path);
    QCOMPARE(answer.status, 200);
    // The reply carries the decoded key, and the desk's stored hash is the program's hash of its
    // seed password.
    QCOMPARE(answer.body.value(QStringLiteral("key")).toString(), key);
    QCOMPARE(answer.body.value(QStringLiteral("tags")).toObject().value(QStringLiteral("password_hash")).toString(),
             Utility::hashPassword(QStringLiteral("second")));
    // The log keeps the encoded path, which is the one that was signed.
    QCOMPARE(lastLoggedRequest().value(QStringLiteral("path")).toString(), path);
}

void StandInTest::overrideAnswersInsteadOfTheCall()
{
    // The override matches GET calls whose path fits the pattern and answers with the given status
    // and body. A positive id is expected.
    const int id = m_service.addOverride({{QStringLiteral("method"), QStringLiteral("GET")},
                                          {QStringLiteral("path"), QStringLiteral("/v1/support_desks/key/.*")},
                                          {QStringLiteral("status"), 503},
                                          {QStringLiteral("body"), QStringLiteral("{\"error\":\"down\"}")}});
    QVERIFY(id > 0);
    const QString lookup = QStringLiteral("/v1/support_desks/key/") + m_deskKey;

    Answer answer = sendSigned(Credentials::Service, "GET", lookup);
    QCOMPARE(answer.status, 503);
    QCOMPARE(answer.body.value(QStringLiteral("error")).toString(), QStringLiteral("down"));
    const QJsonObject logged = lastLoggedRequest();
    // The log ties the answer to the override's id.
    QCOMPARE(logged.value(QStringLiteral("override")).toInt(), id);
    QCOMPARE(logged.value(QStringLiteral("status")).toInt(), 503);

    // Used up after one answer.
    answer = sendSigned(Credentials::Service, "GET", lookup);
    QCOMPARE(answer.status, 200);
    // Both calls are logged, the overridden one and the real one; after the reset in init there
    // are exactly two.
    QCOMPARE(m_service.requests().size(), qsizetype(2));
}

void StandInTest::storedPasswordHashIsTheProgramsHash()
{
    // The seed desk's stored hash equals Utility's hash of "demo", so the service hashes seed
    // passwords the way the program does.
    const QJsonObject desk = m_service.state().value(QStringLiteral("desks")).toArray().first().toObject();
    QCOMPARE(desk.value(QStringLiteral("tags")).toObject().value(QStringLiteral("password_hash")).toString(),
             Utility::hashPassword(QStringLiteral("demo")));
}

QTEST_GUILESS_MAIN(StandInTest)
#include "tst_standin.moc"
