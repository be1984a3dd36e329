// Single calls of a misbehaving directory service: a polled route that hangs
// or keeps failing, a service that does the work but answers too late, and
// the desk record file under a kill at any moment.

#include "deskharness.h"
#include "standindirectoryservice.h"
#include "utility.h"

#include <QDir>
#include <QJsonArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const int waitMs = 20000;
const int deadlineMs = 30000;

const QString deskKey = u"session-desk"_s;
const QString deskPassword = u"open sesame"_s;
const QString deskUuid = u"5e55a0de-0000-4000-8000-00000000d35c"_s;

enum class Route { SupportRequests, Pairings, DeskSessions, SessionState, AllPolls };

// The path pattern of a polled route, and the title of its message.
struct RouteInfo
{
    QString path;
    QString title;
};

RouteInfo infoOf(Route p_route)
{
    switch (p_route) {
    case Route::SupportRequests:
        return {u"/v1/support_desks/[^/]+/support_requests"_s, u"Request Support Requests"_s};
    case Route::Pairings:
        return {u"/v1/support_desks/[^/]+/pairings"_s, u"Request Pairings"_s};
    case Route::DeskSessions:
        return {u"/v1/support_desks/[^/]+/support_sessions"_s, u"Poll Session "_s};
    case Route::SessionState:
        return {u"/v1/support_sessions/[^/]+"_s, u"Poll Session State"_s};
    case Route::AllPolls:
        break;
    }
    return {u"/v1/(support_desks/[^/]+/(support_requests|pairings|support_sessions)|support_sessions/[^/]+)"_s,
            QString()};
}

QString pathOf(Route p_route)
{
    return infoOf(p_route).path;
}

QString titleOf(Route p_route)
{
    return infoOf(p_route).title;
}

const QList<Route> singleRoutes{Route::SupportRequests, Route::Pairings, Route::DeskSessions, Route::SessionState};

int messagesTitled(const RecordingRoot &p_root, const QString &p_title)
{
    int count = 0;
    for (const QVariantList &message : p_root.callsOf(u"showMessage"_s))
        count += message.first().toString() == p_title ? 1 : 0;
    return count;
}

} // namespace

Q_DECLARE_METATYPE(Route)

class MisbehavingServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void agentActionsGoThroughAHungPoll_data();
    void agentActionsGoThroughAHungPoll();
    void outageIsToldOncePerOutage_data();
    void outageIsToldOncePerOutage();
    void lateAnswerAfterTheWork_data();
    void lateAnswerAfterTheWork();
    void recordFileSurvivesAKill();

private:
    // A valid desk that follows a session on conn-a and refreshes its lists
    // every two seconds, as the window does.
    bool openDesk();
    qsizetype requestsTo(Route p_route, double p_since);
    // When the route's requests of the log arrived, within [p_from, p_to);
    // with p_override, only those that override answered.
    static QList<double> arrivals(const QJsonArray &p_log, Route p_route, double p_from, double p_to,
                                  int p_override = 0);

    StandInDirectoryService m_service;
    QTemporaryDir m_workingFolder;
    std::unique_ptr<DeskUnderTest> m_desk;
    std::unique_ptr<QTimer> m_refresh;
};

void MisbehavingServiceTest::initTestCase()
{
    qRegisterMetaType<Route>();
    QVERIFY(m_workingFolder.isValid());
    QVERIFY(QDir::setCurrent(m_workingFolder.path()));
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(MISBEHAVING_SEED)));
}

void MisbehavingServiceTest::init()
{
    DeskHarness::forgetDesk();
    m_service.reset();
}

void MisbehavingServiceTest::cleanup()
{
    m_refresh.reset();
    m_desk.reset();
    m_service.clearOverrides();
    m_service.reportLogIfFailed();
}

bool MisbehavingServiceTest::openDesk()
{
    m_desk = std::make_unique<DeskUnderTest>();
    if (!m_desk->validate(deskKey, deskPassword))
        return false;
    m_desk->controller.initiateSupportSession(u"conn-a"_s, u"help"_s);
    if (!m_desk->waitForCalls(u"updateSessionState"_s, 1) || !m_desk->waitForCalls(u"addPairing"_s, 2))
        return false;
    m_refresh = std::make_unique<QTimer>();
    connect(m_refresh.get(), &QTimer::timeout, &m_desk->controller, &Tervalo::requestSupportRequests);
    connect(m_refresh.get(), &QTimer::timeout, &m_desk->controller, &Tervalo::requestPairings);
    m_refresh->start(2000);
    m_desk->root.calls.clear();
    return true;
}

qsizetype MisbehavingServiceTest::requestsTo(Route p_route, double p_since)
{
    return arrivals(m_service.requests(), p_route, p_since, std::numeric_limits<double>::infinity()).size();
}

QList<double> MisbehavingServiceTest::arrivals(const QJsonArray &p_log, Route p_route, double p_from, double p_to,
                                               int p_override)
{
    const QRegularExpression path(QRegularExpression::anchoredPattern(pathOf(p_route)));
    QList<double> times;
    for (const QJsonValue &value : p_log) {
        const QJsonObject request = value.toObject();
        const double received = request.value(u"received"_s).toDouble();
        if (received >= p_from && received < p_to && path.match(request.value(u"path"_s).toString()).hasMatch()
            && (p_override == 0 || request.value(u"override"_s).toInt() == p_override))
            times.append(received);
    }
    return times;
}

void MisbehavingServiceTest::agentActionsGoThroughAHungPoll_data()
{
    QTest::addColumn<Route>("hung");

    QTest::newRow("support requests") << Route::SupportRequests;
    QTest::newRow("pairings") << Route::Pairings;
    QTest::newRow("desk sessions") << Route::DeskSessions;
    QTest::newRow("session state") << Route::SessionState;
    QTest::newRow("every poll") << Route::AllPolls;
}

void MisbehavingServiceTest::agentActionsGoThroughAHungPoll()
{
    QFETCH(Route, hung);

    QVERIFY(openDesk());
    // Each route's rhythm in this run before anything hangs: on a loaded
    // machine the ticks come later and replies slower, before and after alike.
    const double before = StandInDirectoryService::now();
    QTest::qWait(7000);
    const double hangStart = StandInDirectoryService::now();
    const int hang = m_service.addOverride({{u"path"_s, pathOf(hung)}, {u"hang"_s, true}, {u"times"_s, -1}});
    QVERIFY(hang > 0);
    // Longer than six hung requests took to fill every connection.
    QTest::qWait(14000);
    const double hangEnd = StandInDirectoryService::now();

    // A hung route is asked once; the others keep their rhythm, at least
    // half as many requests as their own before would have made. Stopped,
    // they would make one or none.
    const QJsonArray log = m_service.requests();
    for (const Route route : singleRoutes) {
        const QString name = titleOf(route);
        if (hung == Route::AllPolls || route == hung) {
            QCOMPARE(arrivals(log, route, hangStart, hangEnd, hang).size(), qsizetype(1));
            continue;
        }
        const QList<double> usual = arrivals(log, route, before, hangStart);
        QVERIFY2(usual.size() >= 2, qPrintable(name + u": "_s + QString::number(usual.size()) + u" before the hang"_s));
        const double gap = (usual.last() - usual.first()) / double(usual.size() - 1);
        const double expected = (hangEnd - hangStart) / gap;
        const qsizetype sent = arrivals(log, route, hangStart, hangEnd).size();
        QVERIFY2(sent >= expected / 2,
                 qPrintable(u"%1: %2 requests while the other hung, %3 at its rhythm of one in %4 s before"_s
                                .arg(name)
                                .arg(sent)
                                .arg(expected, 0, 'f', 1)
                                .arg(gap, 0, 'f', 2)));
    }

    // The agent's own calls go through at once: a lookup, and a password change.
    QElapsedTimer clock;
    clock.start();
    DeskUnderTest other;
    QVERIFY(other.validate(deskKey, deskPassword));
    m_desk->controller.changePassword(deskPassword, deskPassword);
    QTRY_VERIFY_WITH_TIMEOUT(messagesTitled(m_desk->root, u"Password change successful"_s) == 1, waitMs);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // Nothing has failed yet: the hung request is within its deadline.
    QCOMPARE(m_desk->root.callsOf(u"showMessage"_s).size(), 1);
}

void MisbehavingServiceTest::outageIsToldOncePerOutage_data()
{
    QTest::addColumn<Route>("route");

    for (const Route route : singleRoutes)
        QTest::newRow(qPrintable(titleOf(route))) << route;
}

void MisbehavingServiceTest::outageIsToldOncePerOutage()
{
    QFETCH(Route, route);

    QVERIFY(openDesk());
    const QString title = titleOf(route);
    for (int outage = 1; outage <= 2; ++outage) {
        // Refused at once, tick after tick.
        const int id = m_service.addOverride({{u"path"_s, pathOf(route)}, {u"status"_s, 500},
                                              {u"body"_s, u"down"_s}, {u"times"_s, -1}});
        QVERIFY(id > 0);
        const double since = StandInDirectoryService::now();
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(route, since) >= 3, waitMs);
        QCOMPARE(messagesTitled(m_desk->root, title), outage);
        // The service answers again: once it has worked, the next outage is told.
        m_service.clearOverrides();
        const double back = StandInDirectoryService::now();
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(route, back) >= 2, waitMs);
        QCOMPARE(messagesTitled(m_desk->root, title), outage);
    }
    // Only the failing route said anything.
    QCOMPARE(m_desk->root.callsOf(u"showMessage"_s).size(), 2);
}

void MisbehavingServiceTest::lateAnswerAfterTheWork_data()
{
    QTest::addColumn<bool>("passwordChange"); // else a session start

    QTest::newRow("password change") << true;
    QTest::newRow("session start") << false;
}

void MisbehavingServiceTest::lateAnswerAfterTheWork()
{
    QFETCH(bool, passwordChange);

    QVERIFY(openDesk());
    // The service carries the call out at once, and answers after the deadline.
    const QString newPassword = u"new sesame"_s;
    QVERIFY(m_service.addOverride({{u"method"_s, passwordChange ? u"PUT"_s : u"POST"_s},
                                   {u"path"_s, passwordChange ? u"/v1/support_desks/[^/]+"_s : u"/v1/support_sessions"_s},
                                   {u"work"_s, true},
                                   {u"delay_ms"_s, deadlineMs + 6000}})
            > 0);
    QElapsedTimer clock;
    clock.start();
    const qsizetype sessionsBefore = m_service.state().value(u"sessions"_s).toArray().size();
    if (passwordChange)
        m_desk->controller.changePassword(deskPassword, newPassword);
    else
        m_desk->controller.initiateSupportSession(u"conn-b"_s, u"second"_s);

    QTRY_VERIFY_WITH_TIMEOUT(!m_desk->root.callsOf(u"showMessage"_s).isEmpty(), deadlineMs + waitMs);
    QVERIFY2(clock.elapsed() >= deadlineMs,
             qPrintable(DeskHarness::callTexts(m_desk->root, {u"showMessage"_s}).join(u'\n')));
    QTest::qWait(500);
    const QList<QVariantList> messages = m_desk->root.callsOf(u"showMessage"_s);
    QCOMPARE(messages.size(), 1);
    if (passwordChange) {
        // The desk holds the new hash, so the program takes it too.
        QCOMPARE(messages.first().first().toString(), u"Password change successful"_s);
        QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(newPassword));
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->root.callsOf(u"setDeskDetails"_s).isEmpty(), waitMs);
        QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).last().last().toBool(), true);
        QVERIFY(QFile::exists(u"Session Desk_session-desk.json"_s));
    } else {
        // Started at the service, but not to be followed without its secret.
        QCOMPARE(messages.first().mid(0, 2),
                 (QVariantList{u"Connect to device"_s,
                               u"It is not known whether the support connection was established: the service did "
                               "not confirm it. A session that it may have started cannot be followed from here."_s}));
        QCOMPARE(messages.first().at(2).toString(), u"No complete answer from the service within 30 s"_s);
        QCOMPARE(m_service.state().value(u"sessions"_s).toArray().size(), sessionsBefore + 1);
        // The row that asked is let go of, and conn-b is not polled after.
        QTest::qWait(1500);
        QList<QVariantList> ofB;
        for (const QVariantList &state : m_desk->root.callsOf(u"updateSessionState"_s)) {
            if (state.first().toString() != u"conn-a"_s)
                ofB.append(state);
        }
        QCOMPARE(ofB, (QList<QVariantList>{{u"conn-b"_s, u"VNCCLOSED"_s, u""_s}}));
    }
}

void MisbehavingServiceTest::recordFileSurvivesAKill()
{
    // A megabyte takes a while to write: killed at any moment, the file
    // holds one record whole, never a part of one.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = u"Desk_key.json"_s;
    const QString path = folder.filePath(name);
    for (int round = 0; round < 20; ++round) {
        QProcess writer;
        writer.setWorkingDirectory(folder.path());
        writer.start(QStringLiteral(RECORD_WRITER), {name});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(waitMs));
        QTest::qWait(QRandomGenerator::global()->bounded(40));
        writer.kill();
        QVERIFY(writer.waitForFinished(waitMs));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray record = file.readAll();
        QCOMPARE(record.size(), qsizetype(1 << 20));
        QVERIFY(record == QByteArray(1 << 20, 'a') || record == QByteArray(1 << 20, 'b'));
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }
}

QTEST_GUILESS_MAIN(MisbehavingServiceTest)
#include "tst_misbehavingservice.moc"
