#include "standindirectoryservice.h"
#include "validdesk.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include <ctime>

// The poll of the desk's sessions against the stand-in directory service
// over HTTPS. The seed lists the pairings "both", "pair-1" and "pair-2" and
// the support requests "both" and "req-1".

namespace {

// Limit for each QTRY wait in these tests.
const int timeoutMs = 20000;

// A failed reply's report opens with showMessage, a successful one's with activeSessionsUpdated.
bool isReportStart(const QString &p_function)
{
    return p_function == QStringLiteral("showMessage") || p_function == QStringLiteral("activeSessionsUpdated");
}

// What the window was told by the last poll reply: a reply's report runs
// from its showMessage or activeSessionsUpdated to the next reply's. A reply
// is handled in one go, so the last report is always whole.
QStringList lastReport(const RecordingRoot &p_root)
{
    // Static, so it is compiled once. It replaces the transport's wording, whose port and desk
    // path differ per run, with a fixed "<error text>"; e.g. that wording followed by the body
    // "Down for maintenance" becomes "<error text>Down for maintenance".
    static const QRegularExpression errorText(
        QStringLiteral("Error transferring https://127\\.0\\.0\\.1:\\d+/v1/support_desks/[^ ]+ - "
                       "server replied: Internal Server Error"));
    QStringList report;
    for (const RecordingRoot::Call &call : p_root.calls) {
        // Each report start discards what came before, so only the last reply's lines remain;
        // calls of other functions are skipped.
        if (isReportStart(call.function))
            report.clear();
        else if (call.function != QStringLiteral("updateClientSessionState"))
            continue;
        // Function and arguments are joined with "|", e.g. "updateClientSessionState|both|true".
        QStringList texts{call.function};
        for (const QVariant &argument : call.arguments)
            texts.append(argument.toString());
        report.append(texts.join(u'|').replace(errorText, QStringLiteral("<error text>")));
    }
    return report;
}

// Every poll reply's report; one that has not ended yet among them.
QList<QStringList> reports(const RecordingRoot &p_root)
{
    QList<QStringList> all;
    // copy holds one reply's calls at a time, so lastReport can be reused on each.
    RecordingRoot copy;
    for (const RecordingRoot::Call &call : p_root.calls) {
        // Calls before the first report start form a group of their own; a start closes the
        // previous group only when there is one.
        if (isReportStart(call.function) && !copy.calls.isEmpty()) {
            all.append(lastReport(copy));
            copy.calls.clear();
        }
        copy.calls.append(call);
    }
    // The trailing group is the report still under way, so it may be incomplete.
    if (!copy.calls.isEmpty())
        all.append(lastReport(copy));
    return all;
}

QString active(int p_count)
{
    return QStringLiteral("activeSessionsUpdated|%1").arg(p_count);
}

// Same text lastReport builds for an updateClientSessionState call, a bool argument giving "true"
// or "false".
QString flag(const QString &p_client, bool p_hasSession)
{
    return QStringLiteral("updateClientSessionState|%1|%2")
        .arg(p_client, p_hasSession ? QStringLiteral("true") : QStringLiteral("false"));
}

// The listed devices without a session, as each reply ends: pairings first.
QStringList idle(const QStringList &p_pairings, const QStringList &p_supportRequests)
{
    QStringList flags;
    // A client in both lists, such as "both", gets two flags: one among the pairings, one among
    // the support requests.
    for (const QString &client : p_pairings + p_supportRequests)
        flags.append(flag(client, false));
    return flags;
}

// Arguments are spliced in raw, so p_connected and p_finished must already be JSON; e.g. ("both",
// "true", "null") gives {"client":{"uuid":"both","connected":true},"finished_ts":null}.
QByteArray session(const char *p_client, const char *p_connected, const char *p_finished)
{
    return QByteArray(R"({"client":{"uuid":")") + p_client + R"(","connected":)" + p_connected
        + R"(},"finished_ts":)" + p_finished + "}";
}

// Commas go only between entries; values({}) yields {"values":[]}.
QByteArray values(const QList<QByteArray> &p_sessions)
{
    QByteArray joined;
    for (const QByteArray &s : p_sessions)
        joined += (joined.isEmpty() ? "" : ",") + s;
    return R"({"values":[)" + joined + "]}";
}

// Uses the UTC date of now minus a day, so TZ does not affect it.
QString yesterdayUtc()
{
    return QDateTime::currentDateTimeUtc().addDays(-1).date().toString(Qt::ISODate);
}

// A null array unsets TZ; qgetenv gives one when TZ was unset, so cleanup restores that state.
// tzset makes the C library reread TZ at once.
void setTimeZone(const QByteArray &p_tz)
{
    if (p_tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", p_tz);
    tzset();
}

} // namespace

class DeskSessionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestAsksSinceYesterdayInUtc_data();
    void requestAsksSinceYesterdayInUtc();
    void reply_data();
    void reply();
    void sessionsStartedAndEndedAtTheService();
    void pollRunsOnlyWhileTheDeskIsValid();

private:
    QJsonArray pollRequests();

    StandInDirectoryService m_service;
    ValidDesk::Controller m_desk;
    // Built once in initTestCase from the seed desk's uuid, so pollRequests can match the path
    // exactly.
    QString m_pollPath;
    // TZ as found at start; cleanup restores it after every test.
    QByteArray m_timeZone;
};

void DeskSessionsTest::initTestCase()
{
    // Saved before any data row changes TZ.
    m_timeZone = qgetenv("TZ");
    QVERIFY(ValidDesk::prepare(m_service, QStringLiteral(TERVALO_DESKSESSIONS_SEED)));
    m_pollPath = QStringLiteral("/v1/support_desks/%1/support_sessions")
                     .arg(ValidDesk::desk(m_service).value(QStringLiteral("uuid")).toString());
}

void DeskSessionsTest::init()
{
    // The service is reset before the desk opens, so each test starts from the seed again.
    m_service.reset();
    m_desk = ValidDesk::open(m_service);
    QVERIFY(m_desk.tervalo);
    // The flags of the listed devices need both lists.
    RecordingRoot *root = m_desk.root.get();
    // Three and two are the seed's pairings and support requests.
    QTRY_VERIFY_WITH_TIMEOUT(root->callsOf(QStringLiteral("addPairing")).size() == 3
                                 && root->callsOf(QStringLiteral("addSupportRequest")).size() == 2,
                             timeoutMs);
}

void DeskSessionsTest::cleanup()
{
    // TZ is restored first, so a row that fails leaves no zone behind for the next test.
    setTimeZone(m_timeZone);
    m_desk.close();
    m_service.reportLogIfFailed();
}

// Matches the path exactly, whatever the method or query.
QJsonArray DeskSessionsTest::pollRequests()
{
    QJsonArray polls;
    const QJsonArray requests = m_service.requests();
    for (const QJsonValue &request : requests) {
        if (request[QStringLiteral("path")].toString() == m_pollPath)
            polls.append(request);
    }
    return polls;
}

void DeskSessionsTest::requestAsksSinceYesterdayInUtc_data()
{
    QTest::addColumn<QByteArray>("timeZone");

    // Between them the two far zones have another date than UTC at any hour.
    QTest::newRow("fourteen hours east of UTC") << QByteArray("TRV-14");
    QTest::newRow("twelve hours west of UTC") << QByteArray("TRV+12");
    QTest::newRow("UTC") << QByteArray("UTC0");
}

void DeskSessionsTest::requestAsksSinceYesterdayInUtc()
{
    QFETCH(QByteArray, timeZone);

    setTimeZone(timeZone);
    // The date is read before and after the wait: if UTC midnight passes in between, the two
    // differ by a day and the query may carry either.
    const QString before = yesterdayUtc();
    // Only polls logged from now on are looked at.
    m_service.clearRequests();
    QTRY_VERIFY_WITH_TIMEOUT(pollRequests().size() >= 1, timeoutMs);
    const QString after = yesterdayUtc();

    const QJsonObject poll = pollRequests().first().toObject();
    QCOMPARE(poll[QStringLiteral("method")].toString(), QStringLiteral("GET"));
    // Accepted means signed with the desk's uuid and signing secret, query included.
    QVERIFY2(poll[QStringLiteral("accepted")].toBool(), qPrintable(poll[QStringLiteral("reason")].toString()));
    const QString query = poll[QStringLiteral("query")].toString();
    QVERIFY2(query == QStringLiteral("date_from=") + before || query == QStringLiteral("date_from=") + after,
             qPrintable(query));
}

void DeskSessionsTest::reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("report");

    const QStringList pairings{QStringLiteral("both"), QStringLiteral("pair-1"), QStringLiteral("pair-2")};
    const QStringList supportRequests{QStringLiteral("both"), QStringLiteral("req-1")};
    const QStringList allIdle = idle(pairings, supportRequests);
    // A non-null finished_ts that marks a session ended in the rows below.
    const char *ended = R"("2027-03-05T09:04:03Z")";

    // With no sessions the count is 0 and every listed device is idle, pairings first.
    QTest::newRow("no sessions") << 200 << values({}) << QStringList{active(0)} + allIdle;
    // Two sessions of one client count twice but flag the client once, and a client in both lists
    // gets a single flag ahead of the idle ones.
    QTest::newRow("two active sessions of one client")
        << 200 << values({session("both", "true", "null"), session("both", "true", "null")})
        << QStringList{active(2), flag(QStringLiteral("both"), true)}
               + idle({QStringLiteral("pair-1"), QStringLiteral("pair-2")}, {QStringLiteral("req-1")});
    // Only the running session counts, and its client is still flagged active.
    QTest::newRow("one ended and one active session of a client")
        << 200 << values({session("pair-1", "true", ended), session("pair-1", "true", "null")})
        << QStringList{active(1), flag(QStringLiteral("pair-1"), true)}
               + idle({QStringLiteral("both"), QStringLiteral("pair-2")}, supportRequests);
    // A session counts only when connected is the JSON boolean true and finished_ts is present and
    // null; this row and the next three each break one condition, and the client is flagged false
    // ahead of the idle ones.
    QTest::newRow("connected, but ended")
        << 200 << values({session("req-1", "true", ended)})
        << QStringList{active(0), flag(QStringLiteral("req-1"), false)} + idle(pairings, {QStringLiteral("both")});
    QTest::newRow("connected, finished_ts missing")
        << 200 << QByteArray(R"({"values":[{"client":{"uuid":"req-1","connected":true}}]})")
        << QStringList{active(0), flag(QStringLiteral("req-1"), false)} + idle(pairings, {QStringLiteral("both")});
    QTest::newRow("running, not connected")
        << 200 << values({session("pair-2", "false", "null")})
        << QStringList{active(0), flag(QStringLiteral("pair-2"), false)}
               + idle({QStringLiteral("both"), QStringLiteral("pair-1")}, supportRequests);
    QTest::newRow("running, connected as text")
        << 200 << values({session("pair-2", R"("true")", "null")})
        << QStringList{active(0), flag(QStringLiteral("pair-2"), false)}
               + idle({QStringLiteral("both"), QStringLiteral("pair-1")}, supportRequests);
    // A session with no client still yields a flag, with an empty client.
    QTest::newRow("session without client")
        << 200 << QByteArray(R"({"values":[{"finished_ts":null}]})")
        << QStringList{active(0), flag(QString(), false)} + allIdle;
    // Unlisted clients are flagged in UTF-16 code unit order, so "B" precedes "a" and "b" precedes
    // "ba"; the listed devices follow, idle.
    QTest::newRow("unlisted clients in UTF-16 order")
        << 200
        << values({session("ba", "true", "null"), session("b", "true", "null"), session("a", "true", "null"),
                   session("B", "true", "null")})
        << QStringList{active(4), flag(QStringLiteral("B"), true), flag(QStringLiteral("a"), true),
                       flag(QStringLiteral("b"), true), flag(QStringLiteral("ba"), true)}
               + allIdle;
    // Failures: the count is not reported at all, the listed devices are idle.
    const QString failed = QStringLiteral(
        "showMessage|Poll Session |Error polling session\nTervalo keeps trying, and tells you again only if it "
        "fails after having worked in between.|");
    // A body that cannot be read as expected is shown after this text, unchanged.
    const QString unexpected = QStringLiteral("The service's answer is not what this call expects:\n");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>")
                              << QStringList{failed + unexpected + QStringLiteral("<html>maintenance</html>")} + allIdle;
    // Valid JSON, but "values" is an object.
    const QByteArray notAnArray(R"({"values":{"client":{"uuid":"both","connected":true}}})");
    QTest::newRow("values not an array")
        << 200 << notAnArray << QStringList{failed + unexpected + QString::fromUtf8(notAnArray)} + allIdle;
    // The error text and the body are joined.
    QTest::newRow("HTTP error") << 500 << QByteArray("Down for maintenance")
                                << QStringList{failed + QStringLiteral("<error text>Down for maintenance")} + allIdle;
}

void DeskSessionsTest::reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, report);

    // Every poll from now on gets this answer; a failure only one poll, so
    // that the service's own answer after it ends the failed poll's report.
    const bool fails = report.first().startsWith(QStringLiteral("showMessage"));
    QVERIFY(m_service.addOverride({{QStringLiteral("method"), QStringLiteral("GET")},
                                   {QStringLiteral("path"), QRegularExpression::escape(m_pollPath)},
                                   {QStringLiteral("status"), status},
                                   {QStringLiteral("body"), QString::fromUtf8(body)},
                                   {QStringLiteral("times"), fails ? 1 : 0}})
            > 0);
    // Earlier replies' calls are dropped, so only replies after the override is set are checked.
    m_desk.root->calls.clear();
    // A failed poll is followed by normal replies, so its report is searched for among all
    // reports; in a success row every reply reports the same, so the last is compared.
    if (fails)
        QTRY_VERIFY_WITH_TIMEOUT(reports(*m_desk.root).contains(report), timeoutMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(lastReport(*m_desk.root), report, timeoutMs);
}

void DeskSessionsTest::sessionsStartedAndEndedAtTheService()
{
    // Starting a connection for "both" at the service must show up in a later poll as one active
    // session.
    emit m_desk.root->establishRemoteConnection(QStringLiteral("conn-both"), QStringLiteral("Please accept"));
    const QStringList others{flag(QStringLiteral("pair-1"), false), flag(QStringLiteral("pair-2"), false),
                             flag(QStringLiteral("req-1"), false)};
    const QStringList running = QStringList{active(1), flag(QStringLiteral("both"), true)} + others;
    QTRY_COMPARE_WITH_TIMEOUT(lastReport(*m_desk.root), running, timeoutMs);

    // The uuid of the first session in the service's state is the one ended below.
    const QString uuid = m_service.state()
                             .value(QStringLiteral("sessions")).toArray().first().toObject()
                             .value(QStringLiteral("uuid")).toString();
    QVERIFY(!uuid.isEmpty());
    m_service.setSession(uuid, {{QStringLiteral("finished"), true}});
    const QStringList ended = QStringList{active(0), flag(QStringLiteral("both"), false)} + others;
    QTRY_COMPARE_WITH_TIMEOUT(lastReport(*m_desk.root), ended, timeoutMs);
}

void DeskSessionsTest::pollRunsOnlyWhileTheDeskIsValid()
{
    // Polling is confirmed to be running before the desk is made invalid.
    QTRY_VERIFY_WITH_TIMEOUT(!pollRequests().isEmpty(), timeoutMs);

    // A wrong password makes the desk invalid from the moment its lookup is sent.
    m_desk.root->calls.clear();
    emit m_desk.root->passwordEntered(QStringLiteral("not the password"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("setDeskDetails")).isEmpty(), timeoutMs);
    // Argument 6 of setDeskDetails is taken as the validity flag; false shows the wrong password
    // took effect.
    QCOMPARE(m_desk.root->callsOf(QStringLiteral("setDeskDetails")).last().value(6).toBool(), false);
    // Counted after the desk became invalid, so any poll after this point is caught.
    const qsizetype sent = pollRequests().size();

    // Three ticks of the timer that keeps running.
    QTest::qWait(3500);
    // Not one poll may have been sent during the wait.
    QCOMPARE(pollRequests().size(), sent);

    // The seed's password makes the desk valid again, and polling must resume.
    emit m_desk.root->passwordEntered(ValidDesk::desk(m_service).value(QStringLiteral("password")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(pollRequests().size() > sent, timeoutMs);
}

QTEST_MAIN(DeskSessionsTest)
#include "tst_desksessions.moc"
