// Every call against a stand-in that accepts the request and never answers,
// or trickles its answer a byte at a time: each ends in its own error path
// within its deadline, a polled call tells the agent once however often it
// fails, and when the service answers again the controller goes on by itself.
// All calls hang at once, so that one wait covers them.

#include "deskharness.h"
#include "standindirectoryservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const int waitMs = 20000;
const int deadlineMs = 30000;
// The password change's check is a second request: its message comes two
// deadlines after the start. A deadline timer that fired half a deadline
// late would be broken, not slow; a loaded machine delays it by far less.
const int lastMessageBeforeMs = 2 * deadlineMs + deadlineMs / 2;
// Long enough that a late message shows how late it was.
const int hungWaitMs = 3 * deadlineMs;

const QString deskKey = u"session-desk"_s;
const QString deskPassword = u"open sesame"_s;

QStringList titles(const RecordingRoot &p_root)
{
    QStringList found;
    for (const QVariantList &message : p_root.callsOf(u"showMessage"_s)) {
        const QString title = message.first().toString();
        if (!found.contains(title))
            found.append(title);
    }
    found.sort();
    return found;
}

QVariantList firstMessage(const RecordingRoot &p_root, const QString &p_title)
{
    for (const QVariantList &message : p_root.callsOf(u"showMessage"_s)) {
        if (message.first().toString() == p_title)
            return message;
    }
    return {};
}

} // namespace

class HungServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyCallTimesOutAndTheNextOneSucceeds_data();
    void everyCallTimesOutAndTheNextOneSucceeds();

private:
    StandInDirectoryService m_service;
    // A password change writes the desk record to the working folder.
    QTemporaryDir m_workingFolder;
};

void HungServiceTest::initTestCase()
{
    QVERIFY(m_workingFolder.isValid());
    QVERIFY(QDir::setCurrent(m_workingFolder.path()));
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(HUNG_SEED)));
}

void HungServiceTest::init()
{
    // A reply that was cut off has no body to read.
    QTest::failOnWarning(QRegularExpression(u".+"_s));
}

void HungServiceTest::cleanup()
{
    m_service.clearOverrides();
    m_service.reportLogIfFailed();
}

void HungServiceTest::everyCallTimesOutAndTheNextOneSucceeds_data()
{
    QTest::addColumn<QJsonObject>("fault");

    QTest::newRow("hung") << QJsonObject{{u"hang"_s, true}};
    // Every byte restarts an idle timeout; only a deadline ends this.
    QTest::newRow("trickled") << QJsonObject{{u"trickle_ms"_s, 5000}, {u"status"_s, 200},
                                             {u"body"_s, u"{\"values\":[],\"uuid\":\"nobody\"}"_s}};
}

void HungServiceTest::everyCallTimesOutAndTheNextOneSucceeds()
{
    QFETCH(QJsonObject, fault);

    // One controller with a valid desk and a session it follows, another
    // one that only looks the desk up: a lookup in flight would make the
    // first one's desk invalid and silence its list replies.
    DeskUnderTest desk;
    QVERIFY(desk.validate(deskKey, deskPassword));
    desk.controller.initiateSupportSession(u"conn-a"_s, u"first"_s);
    QVERIFY(desk.waitForCalls(u"updateSessionState"_s, 1));
    QVERIFY(desk.waitForCalls(u"addPairing"_s, 2));
    DeskUnderTest lookup;

    QJsonObject override = fault;
    override.insert(u"path"_s, u"/v1/.*"_s);
    override.insert(u"times"_s, -1);
    QVERIFY(m_service.addOverride(override) > 0);
    m_service.clearRequests();
    desk.root.calls.clear();
    QElapsedTimer clock;
    clock.start();

    desk.controller.changePassword(deskPassword, deskPassword);
    desk.controller.requestSupportRequests();
    desk.controller.requestPairings();
    desk.controller.initiateSupportSession(u"conn-b"_s, u"second"_s);
    lookup.controller.passwordEntered(deskPassword);
    lookup.controller.supportDeskKeyChangedByUser(deskKey);
    // The lists are asked for again and again, as the auto refresh does.
    QTimer refresh;
    connect(&refresh, &QTimer::timeout, &desk.controller, &Tervalo::requestSupportRequests);
    connect(&refresh, &QTimer::timeout, &desk.controller, &Tervalo::requestPairings);
    refresh.start(2000);

    // The two polls fail as well, one tick a second each.
    const QStringList expected{u"Connect to device"_s,     u"Password change not confirmed"_s,
                               u"Poll Session "_s,         u"Poll Session State"_s,
                               u"Request Pairings"_s,      u"Request Support Requests"_s};
    QTRY_COMPARE_WITH_TIMEOUT(titles(desk.root), expected, hungWaitMs);
    QVERIFY(lookup.waitForCalls(u"initialRequestFailed"_s, 1));
    // Not refused or reset: each ended at its deadline, which holds however
    // the bytes come.
    const qint64 elapsed = clock.elapsed();
    const QString shown = QString::number(elapsed) + u" ms\n"_s
        + DeskHarness::callTexts(desk.root, {u"showMessage"_s}).join(u'\n');
    QVERIFY2(elapsed >= 2 * deadlineMs, qPrintable(shown));
    QVERIFY2(elapsed < lastMessageBeforeMs, qPrintable(shown));

    const QString late = u"No complete answer from the service within 30 s"_s;
    const QString keepsTrying =
        u"\nTervalo keeps trying, and tells you again only if it fails after having worked in between."_s;
    QCOMPARE(firstMessage(desk.root, u"Password change not confirmed"_s).mid(0, 2),
             (QVariantList{u"Password change not confirmed"_s,
                           u"It is not known whether the password was changed: the service did not confirm it, and "
                           "looking the desk up again did not tell. If the desk then reports an invalid password, "
                           "enter the new password in the menu via Password => Enter Password."_s}));
    QVERIFY(firstMessage(desk.root, u"Password change not confirmed"_s).at(2).toString().startsWith(late + u"\n"_s + late));
    QCOMPARE(firstMessage(desk.root, u"Request Support Requests"_s),
             (QVariantList{u"Request Support Requests"_s, u"Error requesting support requests"_s + keepsTrying, late}));
    QCOMPARE(firstMessage(desk.root, u"Request Pairings"_s),
             (QVariantList{u"Request Pairings"_s, u"Error requesting support desk pairings"_s + keepsTrying, late}));
    QCOMPARE(firstMessage(desk.root, u"Connect to device"_s),
             (QVariantList{u"Connect to device"_s,
                           u"It is not known whether the support connection was established: the service did not "
                           "confirm it. A session that it may have started cannot be followed from here."_s,
                           late}));
    QCOMPARE(firstMessage(desk.root, u"Poll Session "_s),
             (QVariantList{u"Poll Session "_s, u"Error polling session"_s + keepsTrying, late}));
    QCOMPARE(firstMessage(desk.root, u"Poll Session State"_s),
             (QVariantList{u"Poll Session State"_s, u"Error polling state of support session"_s + keepsTrying, late}));
    QCOMPARE(lookup.root.callsOf(u"initialRequestFailed"_s).first(), QVariantList{late});
    QCOMPARE(lookup.root.callsOf(u"setDeskDetails"_s).first().last().toBool(), false);
    // One message for each call, although the polls failed twice meanwhile.
    QCOMPARE(desk.root.callsOf(u"showMessage"_s).size(), expected.size());
    // The session that was followed still is.
    for (const QVariantList &state : desk.root.callsOf(u"updateSessionState"_s))
        QVERIFY2(state.first().toString() != u"conn-a"_s, qPrintable(state.at(1).toString()));
    // One request per polled call at a time, each held for a deadline: the
    // polls did not pile up. Ticks would have sent one or two a second.
    const QJsonArray log = m_service.requests();
    const qint64 deadlinesSoFar = clock.elapsed() / deadlineMs;
    const QString deskPath = u"/v1/support_desks/5e55a0de-0000-4000-8000-00000000d35c"_s;
    for (const QString &polled : {deskPath + u"/support_requests"_s, deskPath + u"/support_sessions"_s}) {
        const qsizetype sent = DeskHarness::requestsTo(log, u"GET"_s, polled).size();
        QVERIFY2(sent <= deadlinesSoFar + 2, qPrintable(polled + u": "_s + QString::number(sent)));
    }

    // The service answers again: the polls go on by themselves, and the
    // calls that are made now get through.
    m_service.clearOverrides();
    refresh.stop();
    QTest::qWait(deadlineMs / 10);
    desk.root.calls.clear();
    // A request still hanging holds its call until its deadline.
    QTRY_VERIFY_WITH_TIMEOUT(!desk.root.callsOf(u"activeSessionsUpdated"_s).isEmpty(), deadlineMs + waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!desk.root.callsOf(u"updateSessionState"_s).isEmpty(), deadlineMs + waitMs);
    QCOMPARE(desk.root.callsOf(u"updateSessionState"_s).last().at(1).toString(), u"PENDING"_s);
    desk.root.calls.clear();
    desk.controller.changePassword(deskPassword, deskPassword);
    QTRY_VERIFY_WITH_TIMEOUT(titles(desk.root).contains(u"Password change successful"_s), waitMs);
    QVERIFY(lookup.validate(deskKey, deskPassword));

    // Nor did the network managers: a timed-out request moves the later ones
    // to a new manager, and each old one goes once its last reply has ended,
    // which is within a deadline of the service answering again. Kept, they
    // would be one more for every round of deadlines.
    const auto managers = [&desk] { return desk.controller.findChildren<QNetworkAccessManager *>().size(); };
    QTRY_COMPARE_WITH_TIMEOUT(managers(), qsizetype(1), deadlineMs + waitMs);
}

QTEST_GUILESS_MAIN(HungServiceTest)
#include "tst_hungservice.moc"
