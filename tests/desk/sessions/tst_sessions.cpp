#include "standindirectoryservice.h"
#include "testenvironment.h"
#include "validdesk.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

// Remote sessions against the stand-in directory service over HTTPS: the
// start, the state poll, the states that reach the window, and the viewer
// address that would open in the browser (caught by a URL handler).

namespace {

// Upper bound for the QTRY waits and qWaitFor calls; they return as soon as their condition holds,
// so this only decides how long a failing test hangs.
const int timeoutMs = 20000;
// Name of the root function the controller calls with connection, state and message; statesOf
// picks recorded calls by this name.
const QString stateText = QStringLiteral("updateSessionState");
const QString connectionA = QStringLiteral("conn-a");
// The second connection often acts as a witness: its continued states prove the poll keeps running
// while connection A is expected to stay silent.
const QString connectionB = QStringLiteral("conn-b");
// The fixed tail of the viewer address after the authorization value; viewerAddress compares the
// whole address including it.
const QString viewerOptions = QStringLiteral(
    "&view_only=false&show_keypad=false&true_color=true&depth=24&decoder=zlib&logging=debug");

// Stands in for the default browser.
class Browser : public QObject
{
    Q_OBJECT

public:
    // Each URL that QDesktopServices would have opened, in order; init clears it so counts belong
    // to one test.
    QList<QUrl> urls;

public slots:
    // The slot name must match the "open" string passed to setUrlHandler, because Qt invokes it by
    // that name.
    void open(const QUrl &p_url) { urls.append(p_url); }
};

// The path the state poll uses for one session. It is compared directly against the request log
// and, once escaped, used as an override pattern.
QString statePath(const QString &p_sessionUuid)
{
    return QStringLiteral("/v1/support_sessions/") + p_sessionUuid;
}

// An override that answers the state requests of one session (or, with an
// empty uuid, of every session) with p_body; p_times 0 answers every one.
QJsonObject stateOverride(const QString &p_sessionUuid, const QByteArray &p_body, int p_status = 200,
                          int p_times = 1)
{
    // Override paths are regular expressions. A uuid is escaped so characters like "." match
    // literally, and "[^/]+" matches any single segment, so one override covers every session.
    const QString path = p_sessionUuid.isEmpty()
        ? QStringLiteral("/v1/support_sessions/[^/]+")
        : QRegularExpression::escape(statePath(p_sessionUuid));
    return {{QStringLiteral("method"), QStringLiteral("GET")},
            {QStringLiteral("path"), path},
            {QStringLiteral("status"), p_status},
            {QStringLiteral("body"), QString::fromUtf8(p_body)},
            {QStringLiteral("times"), p_times}};
}

// Replaces the reply to the start POST. Callers pass a compact JSON body naming uuid and secret,
// or a malformed body to test how the start is refused.
QJsonObject startOverride(const QByteArray &p_body, int p_status = 200)
{
    return {{QStringLiteral("method"), QStringLiteral("POST")},
            {QStringLiteral("path"), QStringLiteral("/v1/support_sessions")},
            {QStringLiteral("status"), p_status},
            {QStringLiteral("body"), QString::fromUtf8(p_body)}};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class SessionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startPostsTheSignedSortedCompactBody();
    void sessionIsFollowedUntilItsDeviceDisconnects();
    void stateReply_data();
    void stateReply();
    void viewerAddress();
    void viewerOpensOncePerChangeIntoAccepted();
    void failedStart_data();
    void failedStart();
    void startReplyWithoutIdentity_data();
    void startReplyWithoutIdentity();
    void sessionStateOutagesAreToldOnceEach_data();
    void sessionStateOutagesAreToldOnceEach();
    void failedStateRequestKeepsTheSession_data();
    void failedStateRequestKeepsTheSession();
    void stopWhileAStateRequestIsUnderWay_data();
    void stopWhileAStateRequestIsUnderWay();
    void stopFromInsideTheReport_data();
    void stopFromInsideTheReport();
    void lateStateOfAReplacedSession_data();
    void lateStateOfAReplacedSession();
    void startsOfADeviceListedTwice_data();
    void startsOfADeviceListedTwice();
    void secretStaysInMemory();

private:
    // The states reported for one connection as "state|message", oldest first.
    QStringList statesOf(const QString &p_connectionUUID) const;
    // Starts sessions through the root and waits for the first state of
    // each; returns their uuids at the service, in the same order.
    QStringList startSessions(const QStringList &p_connectionUUIDs);
    // Single-connection form of startSessions; gives an empty string on timeout or when the
    // service holds no session for the connection.
    QString startSession(const QString &p_connectionUUID);
    // Returns an empty object when no session at the service has this uuid.
    QJsonObject sessionAtService(const QString &p_sessionUuid);
    // Matches method and path exactly; the query is logged separately, so a query string does not
    // stop a path from matching.
    QJsonArray requestsTo(const QString &p_method, const QString &p_path);
    // After a start that leaves nothing to follow: the row is let go of once
    // the agent has been told of each of p_messages failed starts, and the
    // next start goes out and is followed.
    void expectFreedForAnotherStart(int p_messages = 1);
    // Counts showMessage calls whose first argument, the title, equals p_title.
    int messagesTitled(const QString &p_title) const;

    StandInDirectoryService m_service;
    ValidDesk::Controller m_desk;
    // Registered once for the whole test case in initTestCase.
    Browser m_browser;
};

// The seed is loaded once; each test then starts from it again through m_service.reset in init.
void SessionsTest::initTestCase()
{
    QVERIFY(ValidDesk::prepare(m_service, QStringLiteral(TERVALO_SESSIONS_SEED)));
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
}

void SessionsTest::cleanupTestCase()
{
    // Removes the handler so QDesktopServices no longer refers to m_browser after the test case.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void SessionsTest::init()
{
    // Reset comes before the desk opens, so the request counts tests compare, such as exactly one
    // start POST, refer to this test alone.
    m_service.reset();
    m_browser.urls.clear();
    m_desk = ValidDesk::open(m_service);
    // A failed check in init marks the test failed before its body runs.
    QVERIFY(m_desk.tervalo);
}

void SessionsTest::cleanup()
{
    // The desk closes before the log report, so its last requests are in the log shown for a
    // failed test.
    m_desk.close();
    m_service.reportLogIfFailed();
}

// value() yields an empty string for a missing argument. "PENDING|" is PENDING with no message,
// and "|" is a report without a status.
QStringList SessionsTest::statesOf(const QString &p_connectionUUID) const
{
    QStringList states;
    for (const QVariantList &arguments : m_desk.root->callsOf(stateText)) {
        if (arguments.value(0).toString() == p_connectionUUID)
            states.append(arguments.value(1).toString() + u'|' + arguments.value(2).toString());
    }
    return states;
}

// Emits establishRemoteConnection for each connection as the window would. It waits until every
// connection has at least one new state, then reads the session uuids from the service's state. It
// returns an empty list if the wait times out or any connection has no session there.
QStringList SessionsTest::startSessions(const QStringList &p_connectionUUIDs)
{
    // Baselines per connection, so a state left from an earlier session on the same connection
    // does not count as the new one's first.
    QList<qsizetype> before;
    for (const QString &connection : p_connectionUUIDs) {
        before.append(statesOf(connection).size());
        emit m_desk.root->establishRemoteConnection(connection, QStringLiteral("Please accept"));
    }
    const bool reported = QTest::qWaitFor(
        [&] {
            for (qsizetype i = 0; i < p_connectionUUIDs.size(); ++i) {
                if (statesOf(p_connectionUUIDs.at(i)).size() <= before.at(i))
                    return false;
            }
            return true;
        },
        timeoutMs);
    if (!reported)
        return {};

    // The latest session of each connection.
    QStringList uuids(p_connectionUUIDs.size());
    const QJsonArray sessions = m_service.state().value(QStringLiteral("sessions")).toArray();
    // A connection started twice has two records; the one listed later overwrites the earlier one
    // in uuids.
    for (const QJsonValue &session : sessions) {
        const qsizetype at = p_connectionUUIDs.indexOf(session[QStringLiteral("connection_uuid")].toString());
        if (at >= 0)
            uuids[at] = session[QStringLiteral("uuid")].toString();
    }
    // Any slot still empty means a connection reported a state without a session at the service;
    // an empty list makes the callers' isEmpty checks fail.
    return uuids.contains(QString()) ? QStringList() : uuids;
}

QString SessionsTest::startSession(const QString &p_connectionUUID)
{
    return startSessions({p_connectionUUID}).value(0);
}

QJsonObject SessionsTest::sessionAtService(const QString &p_sessionUuid)
{
    const QJsonArray sessions = m_service.state().value(QStringLiteral("sessions")).toArray();
    for (const QJsonValue &session : sessions) {
        if (session[QStringLiteral("uuid")].toString() == p_sessionUuid)
            return session.toObject();
    }
    return {};
}

QJsonArray SessionsTest::requestsTo(const QString &p_method, const QString &p_path)
{
    QJsonArray matching;
    const QJsonArray requests = m_service.requests();
    for (const QJsonValue &request : requests) {
        if (request[QStringLiteral("method")].toString() == p_method
            && request[QStringLiteral("path")].toString() == p_path)
            matching.append(request);
    }
    return matching;
}

// Connection A's only state must be VNCCLOSED with no message, the row's release. All p_messages
// failure messages must come before it. After that, one more start must post once and be followed.
void SessionsTest::expectFreedForAnotherStart(int p_messages)
{
    QTRY_COMPARE_WITH_TIMEOUT(statesOf(connectionA), QStringList{QStringLiteral("VNCCLOSED|")}, timeoutMs);
    QStringList order;
    // as_const keeps the range-for from detaching the shared call list; the loop keeps the
    // recorded order of messages and states.
    for (const RecordingRoot::Call &call : std::as_const(m_desk.root->calls)) {
        if (call.function == QStringLiteral("showMessage") || call.function == stateText)
            order.append(call.function);
    }
    // With p_messages 2 the expected order is showMessage, showMessage, updateSessionState.
    QCOMPARE(order, QStringList(p_messages, QStringLiteral("showMessage")) << stateText);

    // Without this, the override that made the earlier start fail would answer the new start too.
    m_service.clearOverrides();
    const qsizetype posted = requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/support_sessions")).size();
    QVERIFY(!startSession(connectionA).isEmpty());
    QCOMPARE(requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/support_sessions")).size(), posted + 1);
    // Index 0 is the release's VNCCLOSED and index 1 the new session's first state, so the states
    // read ["VNCCLOSED|", "PENDING|"].
    QCOMPARE(statesOf(connectionA).mid(1, 1), QStringList{QStringLiteral("PENDING|")});
}

int SessionsTest::messagesTitled(const QString &p_title) const
{
    int count = 0;
    for (const QVariantList &message : m_desk.root->callsOf(QStringLiteral("showMessage")))
        count += message.first().toString() == p_title ? 1 : 0;
    return count;
}

void SessionsTest::startPostsTheSignedSortedCompactBody()
{
    const QString deskUuid = ValidDesk::desk(m_service).value(QStringLiteral("uuid")).toString();
    // The message holds escaped quotes and a non-ASCII dash, so the body shows both JSON escaping
    // and UTF-8 handling.
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("Bitte \"jetzt\" annehmen – danke"));

    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/support_sessions")).size(),
                              1, timeoutMs);
    const QJsonObject start =
        requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/support_sessions")).first().toObject();
    // The service checked the digest and the signature over these very bytes.
    QVERIFY2(start[QStringLiteral("accepted")].toBool(), qPrintable(start[QStringLiteral("reason")].toString()));
    // The start carries everything in its body; the request line has no query.
    QCOMPARE(start[QStringLiteral("query")].toString(), QString());
    const QString body = QStringLiteral(R"({"connection_uuid":"conn-a","facility":"vnc.control",)"
                                        R"("message":"Bitte \"jetzt\" annehmen – danke","support_desk_uuid":")")
        + deskUuid + QStringLiteral("\"}");
    QCOMPARE(start[QStringLiteral("body")].toString(), body);
}

void SessionsTest::sessionIsFollowedUntilItsDeviceDisconnects()
{
    const QString uuid = startSession(connectionA);
    QVERIFY(!uuid.isEmpty());
    // The seeded session's state at the service starts as PENDING, so that is the first report.
    QCOMPARE(statesOf(connectionA).first(), QStringLiteral("PENDING|"));

    // Every poll is signed with the service's own credentials.
    const QJsonArray polls = requestsTo(QStringLiteral("GET"), statePath(uuid));
    QVERIFY(!polls.isEmpty());
    for (const QJsonValue &poll : polls)
        QVERIFY2(poll[QStringLiteral("accepted")].toBool(), qPrintable(poll[QStringLiteral("reason")].toString()));

    // Changes the record at the service; the next poll reports ACCEPTED with the response message,
    // and that change opens the viewer once.
    m_service.setSession(uuid, {{QStringLiteral("status"), QStringLiteral("ACCEPTED")},
                                {QStringLiteral("response_message"), QStringLiteral("Go ahead")}});
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).contains(QStringLiteral("ACCEPTED|Go ahead")), timeoutMs);
    QCOMPARE(m_browser.urls.size(), 1);

    // The client shows as not connected in the next state reply, which the controller reports as
    // DISCONNECTED and stops following.
    m_service.setClientConnected(QStringLiteral("client-a"), false);
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).last() == QStringLiteral("DISCONNECTED|"), timeoutMs);

    // The poll goes on without the forgotten session and takes up the next one.
    m_service.setClientConnected(QStringLiteral("client-a"), true);
    const qsizetype reported = statesOf(connectionA).size();
    const QString next = startSession(connectionA);
    QVERIFY(!next.isEmpty());
    // A new start gives a new uuid at the service, not the forgotten session's.
    QVERIFY(next != uuid);
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).mid(reported).contains(QStringLiteral("PENDING|")), timeoutMs);
}

void SessionsTest::stateReply_data()
{
    // Columns: the state body answered once, the "state|message" it should produce, whether a is
    // polled afterwards, and how many viewers open.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<int>("viewers");

    // A running session with a connected client, a null finished_ts and a facility url; only
    // status and message vary.
    const auto running = [](const char *p_status, const char *p_message) {
        return QByteArray(R"({"status":")") + p_status
            + R"(","client":{"connected":true},"finished_ts":null,"response_message":")" + p_message
            + R"(","facility_data":{"url":"wss://127.0.0.1:4443/vnc/x"}})";
    };
    QTest::newRow("accepted opens the viewer") << running("ACCEPTED", "Welcome") << QStringLiteral("ACCEPTED|Welcome") << true << 1;
    QTest::newRow("refused is passed on") << running("REFUSED", "Busy") << QStringLiteral("REFUSED|Busy") << true << 0;
    QTest::newRow("vnc closed is passed on") << running("VNCCLOSED", "") << QStringLiteral("VNCCLOSED|") << true << 0;
    // Only the exact "ACCEPTED" opens the viewer; other letter cases are passed on as written.
    QTest::newRow("accepted in other letter case") << running("Accepted", "") << QStringLiteral("Accepted|") << true << 0;
    // A reply without status is reported as an empty state, and the session is still followed.
    QTest::newRow("status missing")
        << QByteArray(R"({"client":{"connected":true},"finished_ts":null})") << QStringLiteral("|") << true << 0;

    // In these rows, any finished_ts other than null ends the session as FINISHED with the
    // response message: a time, 0, empty text, or no key at all.
    const QByteArray finished =
        R"({"status":"ACCEPTED","client":{"connected":true},"response_message":"Bye","finished_ts":)";
    QTest::newRow("finished at a time") << finished + R"("2027-03-05T09:04:03Z"})" << QStringLiteral("FINISHED|Bye") << false << 0;
    QTest::newRow("finished_ts 0") << finished + "0}" << QStringLiteral("FINISHED|Bye") << false << 0;
    QTest::newRow("finished_ts empty text") << finished + R"(""})" << QStringLiteral("FINISHED|Bye") << false << 0;
    QTest::newRow("finished_ts missing")
        << QByteArray(R"({"status":"ACCEPTED","client":{"connected":true},"response_message":"Bye"})")
        << QStringLiteral("FINISHED|Bye") << false << 0;

    // The client must hold JSON true under connected. False, the text "true", the number 1 or a
    // null client all report DISCONNECTED with no message, even ahead of a finished_ts.
    const QByteArray client = R"({"status":"ACCEPTED","finished_ts":null,"response_message":"Hi","client":)";
    QTest::newRow("disconnected") << client + R"({"connected":false}})" << QStringLiteral("DISCONNECTED|") << false << 0;
    QTest::newRow("disconnected and finished")
        << QByteArray(R"({"status":"ACCEPTED","client":{"connected":false},"finished_ts":"2027-03-05T09:04:03Z",)"
                      R"("response_message":"Bye"})")
        << QStringLiteral("DISCONNECTED|") << false << 0;
    QTest::newRow("connected as text") << client + R"({"connected":"true"}})" << QStringLiteral("DISCONNECTED|") << false << 0;
    QTest::newRow("connected as number") << client + R"({"connected":1}})" << QStringLiteral("DISCONNECTED|") << false << 0;
    QTest::newRow("client missing") << client + "null}" << QStringLiteral("DISCONNECTED|") << false << 0;
}

void SessionsTest::stateReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reported);
    QFETCH(bool, followed);
    QFETCH(int, viewers);

    // Session b only shows that the poll goes on.
    const QStringList uuids = startSessions({connectionA, connectionB});
    QVERIFY(!uuids.isEmpty());
    const QString uuid = uuids.first();

    // The override answers a single poll of session a; later polls get the service's own PENDING.
    QVERIFY(m_service.addOverride(stateOverride(uuid, reply)) > 0);
    // Index of the first state of a that is not PENDING, or -1. Polls answered before the override
    // took effect may leave PENDING entries first.
    const auto special = [this] {
        const QStringList states = statesOf(connectionA);
        for (qsizetype i = 0; i < states.size(); ++i) {
            if (states.at(i) != QStringLiteral("PENDING|"))
                return i;
        }
        return qsizetype(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(special() >= 0, timeoutMs);
    const qsizetype at = special();
    QCOMPARE(statesOf(connectionA).at(at), reported);
    QCOMPARE(m_browser.urls.size(), viewers);

    // The service's PENDING after the special state shows the session was not dropped.
    if (followed) {
        // The service's own answer comes next: the session is still polled.
        QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).size() > at + 1, timeoutMs);
        QCOMPARE(statesOf(connectionA).at(at + 1), QStringLiteral("PENDING|"));
    } else {
        // Three more polls of b, and nothing more about a.
        const qsizetype witnessed = statesOf(connectionB).size();
        QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionB).size() >= witnessed + 3, timeoutMs);
        QCOMPARE(statesOf(connectionA).size(), at + 1);
    }
    // Checked again after the later polls, so no later reply opened another viewer.
    QCOMPARE(m_browser.urls.size(), viewers);
}

void SessionsTest::viewerAddress()
{
    // A session identifier whose key descriptor has "+" and "/" in its
    // base64, and a facility address with characters that an encoder would
    // have changed.
    const QString sessionUuid = QStringLiteral("sÿü~");
    const QByteArray session = QJsonDocument(QJsonObject{{QStringLiteral("uuid"), sessionUuid},
                                                         {QStringLiteral("secret"), QStringLiteral("f304a7f72671054c4a4f6f2204d4f492")}})
                                   .toJson(QJsonDocument::Compact);
    QVERIFY(m_service.addOverride(startOverride(session)) > 0);
    const QByteArray accepted =
        R"({"status":"ACCEPTED","client":{"connected":true},"finished_ts":null,"response_message":"",)"
        R"("facility_data":{"url":"wss://127.0.0.1:4443/vnc/s?x=1"}})";
    // Empty uuid and times 0: every poll of every session is answered ACCEPTED.
    QVERIFY(m_service.addOverride(stateOverride(QString(), accepted, 200, 0)) > 0);

    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("Please accept"));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.urls.size(), 1, timeoutMs);
    // FullyEncoded keeps the facility url, including its own "?x=1", verbatim after uri=. The
    // authorization value is compared as one fixed string, with its two trailing "="
    // percent-encoded as %3D%3D, so any change in how it is built, signed or encoded shows here.
    QCOMPARE(m_browser.urls.first().toString(QUrl::FullyEncoded),
             QStringLiteral("http://127.0.0.1:8181?uri=wss://127.0.0.1:4443/vnc/s?x=1?authorization="
                            "eyJ1dWlkIjoic8O/w7x+IiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ%3D%3D."
                            "0caca32af612d240f28e334bfbf5228bdcd83259")
                 + viewerOptions);

    // Further replies that say "ACCEPTED" leave the browser alone.
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).size() >= 3, timeoutMs);
    // Three ACCEPTED in a row and still one URL: the viewer opens on the change into ACCEPTED, not
    // on each reply.
    QCOMPARE(statesOf(connectionA).mid(0, 3), QStringList(3, QStringLiteral("ACCEPTED|")));
    QCOMPARE(m_browser.urls.size(), 1);
}

void SessionsTest::viewerOpensOncePerChangeIntoAccepted()
{
    const QString uuid = startSession(connectionA);
    QVERIFY(!uuid.isEmpty());
    // Returns false if two reports of the new status do not arrive within timeoutMs.
    const auto setStatus = [&](const QString &p_status) {
        const qsizetype before = statesOf(connectionA).size();
        m_service.setSession(uuid, {{QStringLiteral("status"), p_status}});
        // Two replies after the change, so that the second one saw it too.
        return QTest::qWaitFor(
            [&] {
                const QStringList states = statesOf(connectionA).mid(before);
                return states.count(p_status + u'|') >= 2;
            },
            timeoutMs);
    };

    QVERIFY(setStatus(QStringLiteral("ACCEPTED")));
    QCOMPARE(m_browser.urls.size(), 1);
    // The browser address must embed the url that the service's own record holds, followed by the
    // authorization.
    const QString facility = sessionAtService(uuid)[QStringLiteral("facility_data")][QStringLiteral("url")].toString();
    QVERIFY(m_browser.urls.first().toString(QUrl::FullyEncoded)
                .startsWith(QStringLiteral("http://127.0.0.1:8181?uri=") + facility + QStringLiteral("?authorization=")));

    QVERIFY(setStatus(QStringLiteral("PENDING")));
    // Leaving ACCEPTED and coming back counts as a new change, so a second viewer opens.
    QVERIFY(setStatus(QStringLiteral("ACCEPTED")));
    QCOMPARE(m_browser.urls.size(), 2);

    // A second start for the connection replaces the record, status and all:
    // the same session's next "ACCEPTED" opens the viewer again.
    const QJsonObject session = sessionAtService(uuid);
    // The start reply names the session already followed and its own secret, so the service record
    // stays the same while the controller's record is replaced.
    QVERIFY(m_service.addOverride(startOverride(
                QJsonDocument(QJsonObject{{QStringLiteral("uuid"), uuid},
                                          {QStringLiteral("secret"), session[QStringLiteral("secret")]}})
                    .toJson(QJsonDocument::Compact)))
            > 0);
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("Once more"));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.urls.size(), 3, timeoutMs);
    // One POST from startSession and one from the emit above.
    QCOMPARE(requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/support_sessions")).size(), 2);
}

void SessionsTest::failedStart_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // A 500 with a text body and a 401 with none; the body is shown as the message's details
    // either way.
    QTest::newRow("internal server error") << 500 << QByteArray("Service down");
    QTest::newRow("unauthorized without body") << 401 << QByteArray();
}

void SessionsTest::failedStart()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    QVERIFY(m_service.addOverride(startOverride(body, status)) > 0);
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("Please accept"));

    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("showMessage")).isEmpty(), timeoutMs);
    // The expected entry is title, text and reply body joined by "|"; for the 500 row it ends in
    // "|Service down".
    QCOMPARE(ValidDesk::calls(*m_desk.root, QStringLiteral("showMessage")),
             QStringList{QStringLiteral("Connect to device|Error establishing support connection|")
                         + QString::fromUtf8(body)});

    // No record and no poll: the state timer only starts with a successful start.
    QTest::qWait(2500);
    const QJsonArray requests = m_service.requests();
    for (const QJsonValue &request : requests)
        QVERIFY(!request[QStringLiteral("path")].toString().startsWith(QStringLiteral("/v1/support_sessions/")));
    expectFreedForAnotherStart();
}

void SessionsTest::startReplyWithoutIdentity_data()
{
    QTest::addColumn<QByteArray>("reply");

    // Each reply fails to name a followable session: not JSON, no uuid, an empty uuid, a
    // non-string uuid, or no secret.
    QTest::newRow("not JSON") << QByteArray("created");
    QTest::newRow("secret only") << QByteArray(R"({"secret":"abc"})");
    QTest::newRow("empty uuid") << QByteArray(R"({"uuid":"","secret":"abc"})");
    QTest::newRow("uuid as number") << QByteArray(R"({"uuid":17,"secret":"abc"})");
    QTest::newRow("no secret") << QByteArray(R"({"uuid":"5e55-1"})");
}

void SessionsTest::startReplyWithoutIdentity()
{
    QFETCH(QByteArray, reply);

    QVERIFY(m_service.addOverride(startOverride(reply)) > 0);
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("Please accept"));

    // The service may have started a session, but none can be followed.
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("showMessage")).isEmpty(), timeoutMs);
    // The details hold the reply exactly as received after a fixed first line.
    QCOMPARE(m_desk.root->callsOf(QStringLiteral("showMessage")).first(),
             (QVariantList{QStringLiteral("Connect to device"),
                           QStringLiteral("It is not known whether the support connection was established: the "
                                          "service did not confirm it. A session that it may have started cannot "
                                          "be followed from here."),
                           QStringLiteral("The service's answer is not what this call expects:\n")
                               + QString::fromUtf8(reply)}));
    QTest::qWait(2500);
    QVERIFY(requestsTo(QStringLiteral("GET"), QStringLiteral("/v1/support_sessions/")).isEmpty());
    expectFreedForAnotherStart();
}

void SessionsTest::sessionStateOutagesAreToldOnceEach_data()
{
    QTest::addColumn<bool>("stopped"); // else replaced by a new start on its connection
    QTest::addColumn<int>("told"); // messages in all, the last outage's included

    // Its request was out when it was stopped, and then failed: that says
    // nothing of the sessions followed now.
    QTest::newRow("stopped while its request is out") << true << 1;
    // Its outage was told; the new session is answered, so the next outage is new.
    QTest::newRow("replaced by a new start while failing") << false << 2;
}

void SessionsTest::sessionStateOutagesAreToldOnceEach()
{
    QFETCH(bool, stopped);
    QFETCH(int, told);

    // Title of the message a failing state poll produces.
    const QString title = QStringLiteral("Poll Session State");
    const QString first = startSession(connectionA);
    QVERIFY(!first.isEmpty());
    QString now; // the session whose outage comes next
    if (stopped) {
        // The stopped session's next state request is answered 500, but only after 1500 ms.
        const int late = m_service.addOverride(
            {{QStringLiteral("path"), QRegularExpression::escape(statePath(first))},
             {QStringLiteral("status"), 500},
             {QStringLiteral("delay_ms"), 1500}});
        QVERIFY(late > 0);
        // The delayed request has reached the service before the stop, so its failure arrives for
        // a session already let go of.
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsAnsweredBy(late) > 0, timeoutMs);
        emit m_desk.root->stopSession(connectionA);
        QTest::qWait(2500);
        // The late failure of a stopped session produces no message.
        QCOMPARE(messagesTitled(title), 0);
        now = startSession(connectionB);
    } else {
        // Every poll of the first session fails until the new start replaces it; its outage is
        // told once.
        QVERIFY(m_service.addOverride(stateOverride(first, "down", 500, 0)) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(messagesTitled(title), 1, timeoutMs);
        now = startSession(connectionA);
        QVERIFY(now != first);
        QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).endsWith(QStringLiteral("PENDING|")), timeoutMs);
    }

    // A new outage of the sessions followed now: told once, however long it lasts.
    QVERIFY(!now.isEmpty());
    // The sessions now followed fail on every poll. Three or more failed requests still add one
    // message: 1 in all after a stop, 2 after a replacement.
    const int failing = m_service.addOverride(stateOverride(now, "down", 500, 0));
    QVERIFY(failing > 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsAnsweredBy(failing) >= 3, timeoutMs);
    QCOMPARE(messagesTitled(title), told);
}

void SessionsTest::failedStateRequestKeepsTheSession_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Details are a regular expression once %1 is replaced by the escaped uuid; the second row's
    // text holds no characters that need escaping.
    QTest::addColumn<QString>("details");

    // The error text and the body, joined without a separator.
    QTest::newRow("HTTP error") << 500 << QByteArray("Try again later")
                                << QStringLiteral("Error transferring https://127\\.0\\.0\\.1:\\d+/v1/support_sessions/"
                                                  "%1 - server replied: Internal Server ErrorTry again later");
    // Not a session's state at all: not a disconnected device either.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>gateway</html>")
                              << QStringLiteral("The service's answer is not what this call expects:\n"
                                                "<html>gateway</html>");
}

void SessionsTest::failedStateRequestKeepsTheSession()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, details);

    const QString uuid = startSession(connectionA);
    QVERIFY(!uuid.isEmpty());
    // Three failed polls; after that the service's own state answers again.
    QVERIFY(m_service.addOverride(stateOverride(uuid, body, status, 3)) > 0);

    // Three failed polls, one message.
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("showMessage")).isEmpty(), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!statesOf(connectionA).isEmpty(), timeoutMs);
    const QStringList messages = ValidDesk::calls(*m_desk.root, QStringLiteral("showMessage"));
    QCOMPARE(messages.size(), 1);
    // Anchored at both ends, and the title, text and details are joined by "|".
    const QRegularExpression message(
        QStringLiteral("^Poll Session State\\|Error polling state of support session\nTervalo keeps trying, and "
                       "tells you again only if it fails after having worked in between\\.\\|")
        + QString(details).replace(QStringLiteral("%1"), QRegularExpression::escape(uuid)) + QStringLiteral("$"));
    QVERIFY2(message.match(messages.first()).hasMatch(), qPrintable(messages.first()));

    // The record stays and is asked for again.
    const qsizetype reported = statesOf(connectionA).size();
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).size() > reported, timeoutMs);
    QCOMPARE(statesOf(connectionA).last(), QStringLiteral("PENDING|"));
}

void SessionsTest::stopWhileAStateRequestIsUnderWay_data()
{
    QTest::addColumn<QString>("control");
    // control picks the service's control collection, and change is applied to the matching client
    // or session.
    QTest::addColumn<QJsonObject>("change");

    // The stopped session's row has let go of it: even its end is not told.
    QTest::newRow("running session")
        << QStringLiteral("sessions") << QJsonObject{{QStringLiteral("status"), QStringLiteral("ACCEPTED")}};
    QTest::newRow("disconnected client") << QStringLiteral("clients") << QJsonObject{{QStringLiteral("connected"), false}};
    QTest::newRow("finished session")
        << QStringLiteral("sessions")
        << QJsonObject{{QStringLiteral("finished"), true}, {QStringLiteral("response_message"), QStringLiteral("Done")}};
}

void SessionsTest::stopWhileAStateRequestIsUnderWay()
{
    QFETCH(QString, control);
    QFETCH(QJsonObject, change);

    const QStringList uuids = startSessions({connectionA, connectionB});
    QVERIFY(!uuids.isEmpty());
    const QString uuid = uuids.first();

    // From the change to the stop no reply is handled: the requests of this
    // poll, and any of the timer's still open, come back after the stop.
    const QString target = control == QStringLiteral("clients") ? QStringLiteral("client-a") : uuid;
    QVERIFY(ValidDesk::controlWithoutEvents(m_service, QStringLiteral("/_control/%1/%2").arg(control, target),
                                            change));
    // A poll is forced so a's request goes out with the changed state already in place; the stop
    // follows on the next line.
    m_desk.tervalo->pollStateOfSessions();
    emit m_desk.root->stopSession(connectionA);
    const qsizetype before = statesOf(connectionA).size();

    const qsizetype witnessed = statesOf(connectionB).size();
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionB).size() >= witnessed + 3, timeoutMs);
    // Nothing more about a, even a finished or disconnected state, and no viewer for ACCEPTED.
    QCOMPARE(statesOf(connectionA).mid(before), QStringList());
    QCOMPARE(m_browser.urls.size(), 0);
}

void SessionsTest::stopFromInsideTheReport_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QJsonObject>("change");
    QTest::addColumn<QString>("reported");

    QTest::newRow("refused")
        << QStringLiteral("sessions") << QJsonObject{{QStringLiteral("status"), QStringLiteral("REFUSED")}}
        << QStringLiteral("REFUSED|");
    QTest::newRow("finished")
        << QStringLiteral("sessions") << QJsonObject{{QStringLiteral("finished"), true}} << QStringLiteral("FINISHED|");
    QTest::newRow("disconnected")
        << QStringLiteral("clients") << QJsonObject{{QStringLiteral("connected"), false}}
        << QStringLiteral("DISCONNECTED|");
}

void SessionsTest::stopFromInsideTheReport()
{
    QFETCH(QString, control);
    QFETCH(QJsonObject, change);
    QFETCH(QString, reported);

    // As the device row does: the window stops the session while the
    // controller is still emitting its state.
    RecordingRoot *root = m_desk.root.get();
    // With root as context, the lambda runs inside the emission of sessionStateChanged. For any
    // state besides PENDING and ACCEPTED it stops the session from within that emission.
    connect(m_desk.tervalo.get(), &Tervalo::sessionStateChanged, root,
            [root](const QString &p_connectionUUID, const QString &p_state) {
                if (p_state != QStringLiteral("PENDING") && p_state != QStringLiteral("ACCEPTED"))
                    emit root->stopSession(p_connectionUUID);
            });

    const QStringList uuids = startSessions({connectionA, connectionB});
    QVERIFY(!uuids.isEmpty());
    const QString uuid = uuids.first();
    const QString target = control == QStringLiteral("clients") ? QStringLiteral("client-a") : uuid;
    QVERIFY(ValidDesk::controlWithoutEvents(m_service, QStringLiteral("/_control/%1/%2").arg(control, target),
                                            change));

    // Waits for the one report that triggers the stop.
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).last() != QStringLiteral("PENDING|"), timeoutMs);
    const qsizetype witnessed = statesOf(connectionB).size();
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionB).size() >= witnessed + 3, timeoutMs);
    QStringList states = statesOf(connectionA);
    // PENDING reports come from polls before the change; once they are removed, exactly the one
    // final report must remain.
    states.removeAll(QStringLiteral("PENDING|"));
    // The stop ends the session: nothing after its one report.
    QCOMPARE(states, QStringList{reported});
}

void SessionsTest::lateStateOfAReplacedSession_data()
{
    // Each late reply would, if handled, report a change or open a viewer for connection A.
    QTest::addColumn<QByteArray>("reply"); // the first session's state, answered late

    QTest::newRow("finished")
        << QByteArray(R"({"status":"ACCEPTED","client":{"connected":true},"finished_ts":"2027-03-05T09:04:03Z",)"
                      R"("response_message":"Bye"})");
    QTest::newRow("running and accepted")
        << QByteArray(R"({"status":"ACCEPTED","client":{"connected":true},"finished_ts":null,"response_message":"",)"
                      R"("facility_data":{"url":"wss://127.0.0.1:4443/vnc/first"}})");
    QTest::newRow("client disconnected")
        << QByteArray(R"({"status":"ACCEPTED","client":{"connected":false},"finished_ts":null,"response_message":""})");
}

void SessionsTest::lateStateOfAReplacedSession()
{
    QFETCH(QByteArray, reply);

    const QString first = startSession(connectionA);
    QVERIFY(!first.isEmpty());
    const int lateMs = 4000;
    // Answers the first session's next poll with the reply, held back by lateMs.
    QJsonObject late = stateOverride(first, reply);
    late.insert(QStringLiteral("delay_ms"), lateMs);
    const int lateId = m_service.addOverride(late);
    QVERIFY(lateId > 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsAnsweredBy(lateId) > 0, timeoutMs);
    // Service time in seconds when the late reply goes out. With a first answer at 100.0 it is
    // 104.0.
    const double answered = m_service.firstAnsweredBy(lateId) + lateMs / 1000.0;

    // While that answer is out, the agent stops the session and starts the
    // next one on the same connection.
    emit m_desk.root->stopSession(connectionA);
    const qsizetype before = statesOf(connectionA).size();
    const QString second = startSession(connectionA);
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    // If the second session were first followed after the late reply, the test would not cover the
    // overlap it is about.
    QVERIFY2(StandInDirectoryService::now() < answered, "the next session was not followed before the late answer");

    // The next session is still polled well after the late answer, and the
    // window hears only its states.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsTo(statePath(second), answered) >= 3, timeoutMs);
    const QStringList states = statesOf(connectionA).mid(before);
    QVERIFY(!states.isEmpty());
    // The window hears only the second session's PENDING, none of the late reply's states.
    QCOMPARE(states, QStringList(states.size(), QStringLiteral("PENDING|")));
    QCOMPARE(m_browser.urls.size(), 0);
    QCOMPARE(messagesTitled(QStringLiteral("Poll Session State")), 0);
}

void SessionsTest::startsOfADeviceListedTwice_data()
{
    QTest::addColumn<bool>("otherStarts"); // the start still out at the refusal succeeds, else it is refused too

    QTest::newRow("the other start succeeds") << true;
    QTest::newRow("both are refused") << false;
}

void SessionsTest::startsOfADeviceListedTwice()
{
    QFETCH(bool, otherStarts);

    // The device is in both lists, and the agent connects it from each row:
    // one start is refused at once while the other is answered late.
    const int lateMs = 4000;
    // A start refused at once with 500.
    QVERIFY(m_service.addOverride(startOverride("Service down", 500)) > 0);
    // The delayed start: in the otherStarts row it lets the service do its own work, otherwise it
    // is refused as well.
    QJsonObject slow = otherStarts ? QJsonObject{{QStringLiteral("method"), QStringLiteral("POST")},
                                                 {QStringLiteral("path"), QStringLiteral("/v1/support_sessions")},
                                                 {QStringLiteral("work"), true}}
                                   : startOverride("Still down", 500);
    slow.insert(QStringLiteral("delay_ms"), lateMs);
    const int slowId = m_service.addOverride(slow);
    QVERIFY(slowId > 0);
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("From the support requests"));
    // Two starts for one connection, back to back, as from two rows.
    emit m_desk.root->establishRemoteConnection(connectionA, QStringLiteral("From the pairings"));

    const QString title = QStringLiteral("Connect to device");
    QTRY_COMPARE_WITH_TIMEOUT(messagesTitled(title), 1, timeoutMs);
    // The delayed start has reached the service.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsAnsweredBy(slowId), qsizetype(1), timeoutMs);
    // The refusal was handled while the other start was still being held back.
    QVERIFY2(StandInDirectoryService::now() < m_service.firstAnsweredBy(slowId) + lateMs / 1000.0,
             "the refusal came after the other start's answer");
    // The other start may yet give the rows a session to show.
    QCOMPARE(statesOf(connectionA), QStringList());

    if (otherStarts) {
        // At least two PENDING reports: the surviving start's session is followed, and no further
        // message comes.
        QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).size() >= 2, timeoutMs);
        const QStringList states = statesOf(connectionA);
        QCOMPARE(states, QStringList(states.size(), QStringLiteral("PENDING|")));
        QCOMPARE(messagesTitled(title), 1);
    } else {
        // The second refusal adds its message, and only then is the row freed, after two messages.
        QTRY_COMPARE_WITH_TIMEOUT(messagesTitled(title), 2, timeoutMs);
        expectFreedForAnotherStart(2);
    }
}

namespace {

// File-level because a Qt message handler is a plain function pointer and cannot capture state.
QStringList loggedMessages;

void recordMessage(QtMsgType p_type, const QMessageLogContext &p_context, const QString &p_message);
// Forwarding to it keeps the usual log output while recording.
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType p_type, const QMessageLogContext &p_context, const QString &p_message)
{
    loggedMessages.append(p_message);
    if (previousHandler)
        previousHandler(p_type, p_context, p_message);
}

} // namespace

void SessionsTest::secretStaysInMemory()
{
    loggedMessages.clear();
    // qInstallMessageHandler returns the handler it replaces.
    previousHandler = qInstallMessageHandler(recordMessage);
    // Restores the earlier handler even when a failed check returns early from the test.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });

    // Through a failure and the viewer, where the secret comes closest to the surface.
    const QString uuid = startSession(connectionA);
    QVERIFY(!uuid.isEmpty());
    QVERIFY(m_service.addOverride(stateOverride(uuid, "Try again later", 500)) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("showMessage")).isEmpty(), timeoutMs);
    m_service.setSession(uuid, {{QStringLiteral("status"), QStringLiteral("ACCEPTED")}});
    QTRY_COMPARE_WITH_TIMEOUT(m_browser.urls.size(), 1, timeoutMs);
    m_service.setSession(uuid, {{QStringLiteral("finished"), true}});
    QTRY_VERIFY_WITH_TIMEOUT(statesOf(connectionA).last().startsWith(QStringLiteral("FINISHED|")), timeoutMs);

    // The secret is read from the service's record. At least 16 characters keeps a contains check
    // from matching by chance.
    const QString secret = sessionAtService(uuid)[QStringLiteral("secret")].toString();
    QVERIFY(secret.size() >= 16);
    // No argument of any call to the root contains the secret.
    for (const RecordingRoot::Call &call : std::as_const(m_desk.root->calls)) {
        for (const QVariant &argument : call.arguments)
            QVERIFY2(!argument.toString().contains(secret), qPrintable(call.function));
    }
    // Closing before the checks puts the settings file and any closing log lines in their reach.
    m_desk.close(); // writes the settings
    for (const QString &line : std::as_const(loggedMessages))
        QVERIFY2(!line.contains(secret), qPrintable(line));
    QFile settings(TestEnvironment::settingsFile());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(secret.toUtf8()));
    // The viewer address in its fully encoded form does not contain the secret either.
    QVERIFY(!m_browser.urls.first().toString(QUrl::FullyEncoded).contains(secret));
}

QTEST_MAIN(SessionsTest)
#include "tst_sessions.moc"
