// The desk lookup against the stand-in directory service: what a lookup
// reports for each kind of answer, which key and flag an answer is judged
// against, what a success starts, and that the typed key can only ever name
// a desk.

#include "deskharness.h"
#include "standindirectoryservice.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait returns as soon as its condition holds,
// so this value only limits how long a stuck test hangs.
const int waitMs = 20000;

// Two desks from the seed. The south desk is used only as a key whose record the stored north
// password hash cannot match.
const QString northKey = u"desk-0001"_s;
const QString northPassword = u"north-secret"_s;
const QString southKey = u"desk-0002"_s;
const QString southPassword = u"south-secret"_s;

// The root functions through which the desk reports a lookup's outcome. callTexts keeps only calls
// to these, so other calls such as addPairing do not disturb the expected lists.
const QStringList reportFunctions{u"showMessage"_s, u"setDeskDetails"_s, u"initialRequestFailed"_s,
                                  u"openInitialPasswordDialog"_s};

// Takes the key already percent-encoded, so each expected path is spelled out in the test data. An
// empty key yields the bare prefix, which emptyKeyKeepsTheValidDesk uses to spot any lookup at
// all.
QString lookupPath(const QString &p_encodedKey)
{
    return u"/v1/support_desks/key/"_s + p_encodedKey;
}

QString invalidDetails(bool p_valid = false)
{
    // The report of a desk that is not valid: five empty texts, a session count of 1, then the
    // valid flag.
    return DeskHarness::callText(u"setDeskDetails"_s, {u""_s, u""_s, u""_s, u""_s, u""_s, 1, p_valid});
}

QString notFound(const QString &p_body)
{
    // The message for an answer that cannot be read as this desk; the raw body is the third
    // argument, exactly as the service sent it.
    return DeskHarness::callText(u"showMessage"_s, {u"Request Service Desk"_s,
                                                   u"Support Desk key was not found!"_s, p_body});
}

QString wrongPassword(const QString &p_key, const QString &p_name)
{
    // The message for a readable record whose hash does not match. p_name is the record's name, so
    // it is empty when the record has none.
    return DeskHarness::callText(
        u"showMessage"_s,
        {u"Request Service Desk"_s,
         u"Invalid password. Make sure you entered the correct password for desk "_s + p_key + u" ("_s
             + p_name + u")!"_s,
         u"The password might have been changed by another user or by admin.\n"
         "Enter the correct password in the menu via Password => Enter Password"_s});
}

QString compact(const QJsonObject &p_object)
{
    // Compact JSON, so an override body and the body quoted in an expected message are the same
    // string, character for character.
    return QString::fromUtf8(QJsonDocument(p_object).toJson(QJsonDocument::Compact));
}

} // namespace

// Each test gets a fresh desk and a reset service, so lookups, stored values and request logs do
// not carry over from one test to the next.
class LookupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void successReportsTheDeskAndStartsItsTraffic();
    void parallelSessions_data();
    void parallelSessions();
    void rejectedAnswers_data();
    void rejectedAnswers();
    void networkErrors_data();
    void networkErrors();
    void failedLookupKeepsTheIdentity_data();
    void failedLookupKeepsTheIdentity();
    void emptyKeyKeepsTheValidDesk();
    void sameKeyTwiceSucceedsTwice();
    void everySuccessRestartsTheDeskSessionsPoll();
    void keyTravelsAsOnePathSegment_data();
    void keyTravelsAsOnePathSegment();

private:
    QJsonObject northRecord() const;
    QString northUuid() const;
    QString httpError(const QString &p_path, const QString &p_reason) const;
    void overrideLookup(const QString &p_key, int p_status, const QString &p_body);

    StandInDirectoryService m_service;
    // Held by pointer so init can build a new desk after the stored identity is forgotten, and
    // cleanup can destroy it before the service log is reported.
    std::unique_ptr<DeskUnderTest> m_desk;
};

void LookupTest::initTestCase()
{
    // Sets up the process once against the service, seeded with the desks and passwords named by
    // LOOKUP_SEED.
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(LOOKUP_SEED)));
}

void LookupTest::init()
{
    // The stored key and hash are forgotten before the desk is built, so a new desk does not start
    // from an earlier test's identity.
    DeskHarness::forgetDesk();
    m_service.reset();
    m_desk = std::make_unique<DeskUnderTest>();
}

void LookupTest::cleanup()
{
    m_desk.reset();
    // The desk is destroyed first, so nothing it still sends can land in the log being reported.
    m_service.reportLogIfFailed();
}

QJsonObject LookupTest::northRecord() const
{
    // As the service holds it: the password as its hash.
    QJsonObject desk = DeskHarness::deskOf(m_service.seed(), northKey);
    // Only the plain password is replaced by its hash; the seed's other tags stay in the record.
    desk.remove(u"password"_s);
    QJsonObject tags = desk.value(u"tags"_s).toObject();
    tags.insert(u"password_hash"_s, Utility::hashPassword(northPassword));
    desk.insert(u"tags"_s, tags);
    return desk;
}

QString LookupTest::northUuid() const
{
    // Read from the seed, not from an answer, so follow-up paths are checked against the desk's
    // own uuid.
    return DeskHarness::deskOf(m_service.seed(), northKey).value(u"uuid"_s).toString();
}

QString LookupTest::httpError(const QString &p_path, const QString &p_reason) const
{
    // Qt's error text for a reply with an HTTP error status.
    return u"Error transferring %1 - server replied: %2"_s.arg(m_service.baseUrl() + p_path, p_reason);
}

void LookupTest::overrideLookup(const QString &p_key, int p_status, const QString &p_body)
{
    // The path is escaped as a regular expression, so dots, question marks and percent signs in a
    // key match literally. A result above zero is taken as the override having been added.
    QVERIFY(m_service.addOverride({{u"method"_s, u"GET"_s},
                                   {u"path"_s, QRegularExpression::escape(lookupPath(p_key))},
                                   {u"status"_s, p_status},
                                   {u"body"_s, p_body}})
            > 0);
}

// The whole happy path: a password and then a key give one valid report, store the key, and send
// the three follow-ups, each after its own delay.
void LookupTest::successReportsTheDeskAndStartsItsTraffic()
{
    Tervalo &controller = m_desk->controller;
    QSignalSpy details(&controller, &Tervalo::deskDetailsChanged);

    // The follow-ups are timed from the report of the desk.
    QElapsedTimer clock;
    qint64 sessionsAt = -1;
    qint64 requestsAt = -1;
    qint64 pairingsAt = -1;
    // The clock starts at the report, so each *At value is the number of milliseconds from the
    // report to the first signal of its kind; -1 means not seen yet.
    connect(&controller, &Tervalo::deskDetailsChanged, this, [&] { clock.start(); });
    connect(&controller, &Tervalo::activeSessionsChanged, this, [&] {
        if (sessionsAt < 0)
            sessionsAt = clock.elapsed();
    });
    connect(&controller, &Tervalo::supportRequestAdded, this, [&] {
        if (requestsAt < 0)
            requestsAt = clock.elapsed();
    });
    connect(&controller, &Tervalo::pairingReceived, this, [&] {
        if (pairingsAt < 0)
            pairingsAt = clock.elapsed();
    });

    // The password comes first because the lookup started by the key is judged against this stored
    // hash.
    controller.passwordEntered(northPassword);
    // Stored before the service has seen it.
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(northPassword));
    controller.supportDeskKeyChangedByUser(northKey);
    // The key is not stored yet; it is only kept once the service's answer has been accepted.
    QVERIFY(!DeskHarness::storedValue(u"SupportDeskKey"_s).isValid());

    QTRY_COMPARE_WITH_TIMEOUT(details.size(), 1, waitMs);
    // The desk's five texts from the seed, then its parallel-session count of 4, then the valid
    // flag set.
    QCOMPARE(details.first(), (QVariantList{u"North Desk"_s, u"+49 40 555 0101"_s, u"Nordic Repairs AG"_s,
                                            u"C-0001"_s, u"north@repairs.example"_s, 4, true}));
    QCOMPARE(DeskHarness::storedValue(u"SupportDeskKey"_s).toString(), northKey);

    // All three follow-ups must have arrived before their times are checked.
    QTRY_VERIFY_WITH_TIMEOUT(sessionsAt >= 0 && requestsAt >= 0 && pairingsAt >= 0, waitMs);
    // Each is sent only once its delay has passed; nothing is ever early.
    QVERIFY2(sessionsAt >= 80, qPrintable(QString::number(sessionsAt)));
    QVERIFY2(requestsAt >= 100, qPrintable(QString::number(requestsAt)));
    QVERIFY2(pairingsAt >= 120, qPrintable(QString::number(pairingsAt)));
    // A success reports only through setDeskDetails, with no message or failure call beside it.
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions),
             QStringList{DeskHarness::callText(u"setDeskDetails"_s, details.first())});

    // The lookup is signed in the service's name, the follow-ups in the
    // desk's: the stand-in accepts each only with the right credentials.
    const QJsonArray log = m_service.requests();
    const QJsonArray lookups = DeskHarness::requestsTo(log, u"GET"_s, lookupPath(northKey));
    QCOMPARE(lookups.size(), 1);
    QVERIFY(lookups.first().toObject().value(u"accepted"_s).toBool());
    QVERIFY(!DeskHarness::headersOf(lookups.first().toObject()).contains(u"content-md5"_s));

    // Follow-ups name the desk by the uuid from its record, not by the typed key.
    const QString desk = u"/v1/support_desks/"_s + northUuid();
    for (const QString &path : {desk + u"/support_sessions"_s, desk + u"/support_requests"_s,
                                desk + u"/pairings"_s}) {
        const QJsonArray sent = DeskHarness::requestsTo(log, u"GET"_s, path);
        QVERIFY2(!sent.isEmpty(), qPrintable(path));
        QVERIFY2(sent.first().toObject().value(u"accepted"_s).toBool(),
                 qPrintable(sent.first().toObject().value(u"reason"_s).toString()));
    }
}

// parallel_sessions is read only from text. A base-ten integer string gives its value, negative
// included; any other string gives 0; a non-string or absent value gives 1.
void LookupTest::parallelSessions_data()
{
    QTest::addColumn<QJsonObject>("tags");
    QTest::addColumn<int>("expected");

    const QString member = u"parallel_sessions"_s;
    QTest::newRow("text 4") << QJsonObject{{member, u"4"_s}} << 4;
    QTest::newRow("negative text") << QJsonObject{{member, u"-2"_s}} << -2;
    // A JSON number is not read as a count: 4 gives the default of 1, just like null or a missing
    // member.
    QTest::newRow("number 4") << QJsonObject{{member, 4}} << 1;
    QTest::newRow("null") << QJsonObject{{member, QJsonValue::Null}} << 1;
    QTest::newRow("missing") << QJsonObject{} << 1;
    QTest::newRow("empty text") << QJsonObject{{member, u""_s}} << 0;
    QTest::newRow("letters") << QJsonObject{{member, u"many"_s}} << 0;
    // A value past the int range counts as unparsable, so it gives 0 rather than a truncated
    // value.
    QTest::newRow("beyond int") << QJsonObject{{member, u"99999999999"_s}} << 0;
    QTest::newRow("hexadecimal") << QJsonObject{{member, u"0x10"_s}} << 0;
    QTest::newRow("fraction") << QJsonObject{{member, u"4.0"_s}} << 0;
}

void LookupTest::parallelSessions()
{
    QFETCH(QJsonObject, tags);
    QFETCH(int, expected);

    // The row's tags replace the seed's whole, with only the matching hash added back. The record
    // still passes the password check, but every text kept in tags comes out empty; only the name
    // remains.
    QJsonObject record = northRecord();
    tags.insert(u"password_hash"_s, Utility::hashPassword(northPassword));
    record.insert(u"tags"_s, tags);
    overrideLookup(northKey, 200, compact(record));

    QSignalSpy details(&m_desk->controller, &Tervalo::deskDetailsChanged);
    QVERIFY(m_desk->validate(northKey, northPassword));
    QCOMPARE(details.size(), 1);
    QCOMPARE(details.first(), (QVariantList{u"North Desk"_s, u""_s, u""_s, u""_s, u""_s, expected, true}));
}

void LookupTest::rejectedAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("answer"); // empty: the stand-in's own
    QTest::addColumn<QStringList>("expected");

    // Keys are compared exactly: a record whose key differs from the typed key only in letter case
    // is not taken as this desk.
    QJsonObject otherCase = northRecord();
    otherCase.insert(u"key"_s, northKey.toUpper());
    QTest::newRow("key differs in letter case")
        << northPassword << compact(otherCase) << QStringList{notFound(compact(otherCase)), invalidDetails()};
    QTest::newRow("not JSON") << northPassword << u"<html>busy</html>"_s
                              << QStringList{notFound(u"<html>busy</html>"_s), invalidDetails()};
    QTest::newRow("JSON array") << northPassword << u"[\"desk-0001\"]"_s
                                << QStringList{notFound(u"[\"desk-0001\"]"_s), invalidDetails()};
    // A single blank stands for an empty body, because an empty answer in this table means the
    // service's own record.
    QTest::newRow("empty body") << northPassword << u" "_s << QStringList{notFound(u" "_s), invalidDetails()};
    // Every later call names the desk by its uuid.
    for (const QJsonValue &uuid : {QJsonValue(u""_s), QJsonValue(QJsonValue::Null), QJsonValue(7)}) {
        // An empty, null or numeric uuid each makes the record unreadable as a desk. The row is
        // named by the uuid as compact JSON; for example, 7 gives {"v":7}.
        QJsonObject withoutUuid = northRecord();
        withoutUuid.insert(u"uuid"_s, uuid);
        QTest::addRow("uuid %s", qPrintable(compact(QJsonObject{{u"v"_s, uuid}})))
            << northPassword << compact(withoutUuid) << QStringList{notFound(compact(withoutUuid)), invalidDetails()};
    }

    // These two rows use the service's own record, so only the entered password differs. One
    // changed letter's case, as in the final T, already fails.
    QTest::newRow("wrong password") << u"north-secreT"_s << QString()
                                    << QStringList{wrongPassword(northKey, u"North Desk"_s), invalidDetails()};
    QTest::newRow("empty password") << u""_s << QString()
                                    << QStringList{wrongPassword(northKey, u"North Desk"_s), invalidDetails()};

    QJsonObject upperHash = northRecord();
    // The hash is compared in its exact letter case: the same digest in upper case counts as a
    // wrong password.
    upperHash.insert(u"tags"_s, QJsonObject{{u"password_hash"_s, Utility::hashPassword(northPassword).toUpper()}});
    QTest::newRow("hash in upper case") << northPassword << compact(upperHash)
                                        << QStringList{wrongPassword(northKey, u"North Desk"_s), invalidDetails()};
    QJsonObject tagsText = northRecord();
    // With tags as a plain string no hash is found inside it, so the password is judged wrong
    // rather than the record unreadable.
    tagsText.insert(u"tags"_s, Utility::hashPassword(northPassword));
    QTest::newRow("tags not an object") << northPassword << compact(tagsText)
                                        << QStringList{wrongPassword(northKey, u"North Desk"_s), invalidDetails()};
    QJsonObject nameless = northRecord();
    nameless.remove(u"name"_s);
    nameless.insert(u"tags"_s, QJsonObject{});
    // Without a name the record is still this desk; only the hash is missing, and the message
    // names the desk with an empty name.
    QTest::newRow("no name, no hash") << northPassword << compact(nameless)
                                      << QStringList{wrongPassword(northKey, u""_s), invalidDetails()};
}

void LookupTest::rejectedAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, answer);
    QFETCH(QStringList, expected);

    if (!answer.isEmpty())
        overrideLookup(northKey, 200, answer);

    // Each row fails, whether the record is unreadable or the password does not match.
    QVERIFY(!m_desk->validate(northKey, password));
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions), expected);

    // The entered password is kept all the same; the key is not.
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(password));
    QVERIFY(!DeskHarness::storedValue(u"SupportDeskKey"_s).isValid());
    // Nothing follows a failed lookup.
    QTest::qWait(500);
    // The one logged request is the lookup itself.
    QCOMPARE(m_service.requests().size(), 1);
}

void LookupTest::networkErrors_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status"); // 0: the stand-in's own answer
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("errorText");

    // A 500 body is not parsed; it is appended to the error text as it came.
    QTest::newRow("HTTP 500 with a body") << northKey << 500 << u"{\"error\":\"down for maintenance\"}"_s
                                          << httpError(lookupPath(northKey), u"Internal Server Error"_s);
    // Qt words a refused signature in its own way.
    QTest::newRow("HTTP 401 without a body") << northKey << 401 << QString() << u"Host requires authentication"_s;
    // With status 0 no override is made, and the service answers an unknown key with its own 404
    // and this body.
    QTest::newRow("unknown key") << u"desk-9999"_s << 0
                                 << u"{\"error\": \"no support desk with key desk-9999\"}"_s
                                 << httpError(lookupPath(u"desk-9999"_s), u"Not Found"_s);
}

void LookupTest::networkErrors()
{
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, errorText);

    if (status != 0)
        overrideLookup(key, status, body);

    QVERIFY(!m_desk->validate(key, northPassword));
    // The error text runs straight into the body; no message box.
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions),
             (QStringList{DeskHarness::callText(u"initialRequestFailed"_s, {errorText + body}),
                          invalidDetails()}));
    // A failed transfer leaves no key stored.
    QVERIFY(!DeskHarness::storedValue(u"SupportDeskKey"_s).isValid());
}

// Each row first makes the north desk valid, then fails a second lookup in one of three ways.
void LookupTest::failedLookupKeepsTheIdentity_data()
{
    QTest::addColumn<QString>("key"); // empty: the password is entered instead
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("report");

    // Entering a password alone reruns the lookup of the stored key, judged against the new hash.
    QTest::newRow("wrong password") << QString() << u"wrong"_s << u"showMessage"_s;
    QTest::newRow("unknown key") << u"desk-9999"_s << QString() << u"initialRequestFailed"_s;
    // The south record exists, but the stored hash is the north password's, so this fails as a
    // wrong password rather than as an unknown key.
    QTest::newRow("other desk's key") << southKey << QString() << u"showMessage"_s;
}

void LookupTest::failedLookupKeepsTheIdentity()
{
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, report);

    QVERIFY(m_desk->validate(northKey, northPassword));
    // Waiting for the first pairing means the north desk's follow-ups have run before the failing
    // lookup starts.
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 1));

    // Clears the calls so that only the failed lookup's reports are counted.
    m_desk->root.calls.clear();
    if (key.isEmpty())
        m_desk->controller.passwordEntered(password);
    else
        m_desk->controller.supportDeskKeyChangedByUser(key);
    QVERIFY(m_desk->waitForCalls(u"setDeskDetails"_s, 1));
    QCOMPARE(m_desk->root.callsOf(report).size(), 1);
    // The sending cleared the flag, and the failure says so.
    QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).last().last().toBool(), false);
    // The failed lookup does not overwrite the stored key.
    QCOMPARE(DeskHarness::storedValue(u"SupportDeskKey"_s).toString(), northKey);

    // The lists are still signed as the north desk, and accepted as such.
    m_service.clearRequests();
    // Asked for explicitly, the lists still go out under the north uuid after the flag was
    // cleared.
    m_desk->controller.requestSupportRequests();
    m_desk->controller.requestPairings();
    QVERIFY(m_desk->waitForCalls(u"addSupportRequest"_s, 1));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 1));
    const QString desk = u"/v1/support_desks/"_s + northUuid();
    const QJsonArray log = m_service.requests();
    for (const QString &path : {desk + u"/support_requests"_s, desk + u"/pairings"_s}) {
        const QJsonArray sent = DeskHarness::requestsTo(log, u"GET"_s, path);
        // Exactly one each, since the log was cleared just before.
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().toObject().value(u"accepted"_s).toBool());
    }
}

void LookupTest::emptyKeyKeepsTheValidDesk()
{
    QVERIFY(m_desk->validate(northKey, northPassword));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 1));
    // Also waiting for a sessions update shows the poll is running before the empty key arrives.
    QVERIFY(m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1));
    m_desk->root.calls.clear();
    m_service.clearRequests();

    m_desk->controller.supportDeskKeyChangedByUser(QString());
    // An empty key is dropped at once: no report, no message and no cleared flag.
    QCOMPARE(m_desk->root.calls.size(), 0);

    // The desk stays valid: its sessions are still polled, as before.
    QVERIFY(m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1));
    const QJsonArray log = m_service.requests();
    for (const QJsonValue &request : log) {
        // No path starts with the lookup prefix, so no lookup was sent at all, not even one for an
        // empty key.
        QVERIFY(!request.toObject().value(u"path"_s).toString().startsWith(lookupPath(QString())));
        QVERIFY(request.toObject().value(u"accepted"_s).toBool());
    }
    QVERIFY(!DeskHarness::requestsTo(log, u"GET"_s, u"/v1/support_desks/"_s + northUuid() + u"/support_sessions"_s)
                 .isEmpty());
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions), QStringList());
    QCOMPARE(DeskHarness::storedValue(u"SupportDeskKey"_s).toString(), northKey);
}

// Two identical keys in a row give two lookups and two equal valid reports. The lists may be asked
// for once or twice, depending on whether the first request is still under way.
void LookupTest::sameKeyTwiceSucceedsTwice()
{
    Tervalo &controller = m_desk->controller;
    QSignalSpy details(&controller, &Tervalo::deskDetailsChanged);
    QSignalSpy requests(&controller, &Tervalo::supportRequestAdded);
    QSignalSpy pairings(&controller, &Tervalo::pairingReceived);

    controller.passwordEntered(northPassword);
    controller.supportDeskKeyChangedByUser(northKey);
    // The second key is sent straight after the first, with no wait between them.
    controller.supportDeskKeyChangedByUser(northKey);

    QTRY_COMPARE_WITH_TIMEOUT(details.size(), 2, waitMs);
    QCOMPARE(details.at(0), details.at(1));
    QCOMPARE(details.at(1).last().toBool(), true);
    // Each success asks for its lists; one still under way for the same
    // desk is not asked for a second time.
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= 1 && pairings.size() >= 1, waitMs);
    QTest::qWait(500);
    const QString desk = u"/v1/support_desks/"_s + northUuid();
    const QJsonArray log = m_service.requests();
    QCOMPARE(DeskHarness::requestsTo(log, u"GET"_s, lookupPath(northKey)).size(), 2);
    const qsizetype requestLists = DeskHarness::requestsTo(log, u"GET"_s, desk + u"/support_requests"_s).size();
    const qsizetype pairingLists = DeskHarness::requestsTo(log, u"GET"_s, desk + u"/pairings"_s).size();
    // 1 when the second success found the first list request still running, 2 when that request
    // had already finished.
    QVERIFY(requestLists >= 1 && requestLists <= 2);
    QVERIFY(pairingLists >= 1 && pairingLists <= 2);
    // One report per list sent: the seed lists one device in each.
    QCOMPARE(requests.size(), requestLists);
    QCOMPARE(pairings.size(), pairingLists);
    QVERIFY(DeskHarness::requestsTo(log, u"GET"_s, desk + u"/support_sessions"_s).size() >= 1);
}

// Times every sessions poll and every valid report on one clock, to show that the second success
// restarts the periodic poll instead of leaving the first success's schedule running.
void LookupTest::everySuccessRestartsTheDeskSessionsPoll()
{
    Tervalo &controller = m_desk->controller;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> polls;
    QList<qint64> successes;
    connect(&controller, &Tervalo::activeSessionsChanged, this, [&] { polls.append(clock.elapsed()); });
    connect(&controller, &Tervalo::deskDetailsChanged, this, [&](const QString &, const QString &, const QString &,
                                                                 const QString &, const QString &, int, bool p_valid) {
        if (p_valid)
            successes.append(clock.elapsed());
    });

    QVERIFY(m_desk->validate(northKey, northPassword));
    // One poll first shows that the schedule begun by the first success is running.
    QTRY_COMPARE_WITH_TIMEOUT(polls.size(), 1, waitMs);
    controller.supportDeskKeyChangedByUser(northKey);
    QTRY_COMPARE_WITH_TIMEOUT(successes.size(), 2, waitMs);
    const qint64 first = successes.at(0);
    const qint64 second = successes.at(1);
    if (second - first > 800)
        QSKIP("The second lookup took too long to tell a restarted poll from a running one");

    // The next poll after the second success comes a whole period later.
    QTRY_VERIFY_WITH_TIMEOUT(!polls.isEmpty() && polls.last() >= second + 950, waitMs);
    // Collects the polls strictly inside the window from second to second + 950 ms.
    QList<qint64> between;
    for (qint64 poll : std::as_const(polls)) {
        if (poll > second && poll < second + 950)
            between.append(poll);
    }
    // Only the one-off poll that the second success sent.
    QCOMPARE(between.size(), 1);
    // The one-off poll keeps the same minimum delay of 80 ms seen after the report in
    // successReportsTheDeskAndStartsItsTraffic.
    QVERIFY(between.first() >= second + 80);
}

void LookupTest::keyTravelsAsOnePathSegment_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // empty: the lookup must fail

    // The stand-in holds a desk for every one of these keys.
    QTest::newRow("letters, digits and dash unchanged")
        << northKey << northPassword << lookupPath(northKey) << u"North Desk"_s;
    // Each reserved character is percent-encoded: a/b?c#d%e becomes a%2Fb%3Fc%23d%25e. The slash
    // adds no segment, and ? and # start no query or fragment.
    QTest::newRow("slash, question mark, hash and percent")
        << u"a/b?c#d%e"_s << u"odd"_s << lookupPath(u"a%2Fb%3Fc%23d%25e"_s) << u"Odd Key Desk"_s;
    // The umlaut travels as its UTF-8 bytes (ü as %C3%BC) and the blank as %20.
    QTest::newRow("blank and umlaut") << u"Schlüssel 7"_s << u"odd"_s << lookupPath(u"Schl%C3%BCssel%207"_s)
                                      << u"Umlaut Desk"_s;
    // Dots are refused only as a whole segment; ..x travels unchanged.
    QTest::newRow("dots in a longer segment")
        << u"..x"_s << u"odd"_s << lookupPath(u"..x"_s) << u"Not A Dot Segment"_s;
    // However encoded, Qt would send these as dot segments to another path:
    // they are refused as unknown keys without a request.
    QTest::newRow("dot") << u"."_s << u"odd"_s << QString() << QString();
    QTest::newRow("dot dot") << u".."_s << u"odd"_s << QString() << QString();
}

void LookupTest::keyTravelsAsOnePathSegment()
{
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, path);
    QFETCH(QString, name);

    QSignalSpy details(&m_desk->controller, &Tervalo::deskDetailsChanged);
    const bool valid = m_desk->validate(key, password);
    const QJsonArray log = m_service.requests();

    // Rows without a name are refused before any request. The message body is empty because no
    // service answered, and the last report is the invalid one.
    if (name.isEmpty()) {
        QVERIFY(!valid);
        QVERIFY(log.isEmpty());
        QCOMPARE(m_desk->root.callsOf(u"showMessage"_s),
                 (QList<QVariantList>{{u"Request Service Desk"_s, u"Support Desk key was not found!"_s,
                                       QString()}}));
        QCOMPARE(details.last(), (QVariantList{QString(), QString(), QString(), QString(), QString(), 1, false}));
        return;
    }

    QVERIFY(valid);
    QVERIFY(!log.isEmpty());
    const QJsonObject lookup = log.first().toObject();
    QCOMPARE(details.first().first().toString(), name);
    // The logged path is the encoded form, compared exactly.
    QCOMPARE(lookup.value(u"path"_s).toString(), path);
    QVERIFY(lookup.value(u"accepted"_s).toBool());
    // An empty query confirms that a ? in the key was not sent as a query separator.
    QCOMPARE(lookup.value(u"query"_s).toString(), QString());
}

QTEST_GUILESS_MAIN(LookupTest)
#include "tst_lookup.moc"
