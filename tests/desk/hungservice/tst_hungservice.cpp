// Every call against a stand-in that accepts the request and never answers:
// each ends in its own error path once the transfer has timed out, and when
// the service answers again the controller goes on by itself. All calls hang
// at once, so that one wait covers them.

#include "deskharness.h"
#include "standindirectoryservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Longer than the transfer timeout, with room for the queue behind it.
const int hungWaitMs = 60000;
const int waitMs = 20000;
const int transferTimeoutMs = 30000;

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
    m_service.reportLogIfFailed();
}

void HungServiceTest::everyCallTimesOutAndTheNextOneSucceeds()
{
    // One controller with a valid desk and a session it follows, another
    // one that only looks the desk up: a lookup in flight would make the
    // first one's desk invalid and silence its list replies.
    DeskUnderTest desk;
    QVERIFY(desk.validate(deskKey, deskPassword));
    desk.controller.initiateSupportSession(u"conn-a"_s, u"first"_s);
    QVERIFY(desk.waitForCalls(u"updateSessionState"_s, 1));
    QVERIFY(desk.waitForCalls(u"addPairing"_s, 2));
    DeskUnderTest lookup;

    QVERIFY(m_service.addOverride({{u"path"_s, u"/v1/.*"_s}, {u"hang"_s, true}, {u"times"_s, -1}}) > 0);
    desk.root.calls.clear();
    QElapsedTimer clock;
    clock.start();

    desk.controller.changePassword(deskPassword, deskPassword);
    desk.controller.requestSupportRequests();
    desk.controller.requestPairings();
    desk.controller.initiateSupportSession(u"conn-b"_s, u"second"_s);
    lookup.controller.passwordEntered(deskPassword);
    lookup.controller.supportDeskKeyChangedByUser(deskKey);

    // The two polls hang as well, one request a second each.
    const QStringList expected{u"Connect to device"_s,       u"Failed to change the password!"_s,
                               u"Poll Session "_s,           u"Poll Session State"_s,
                               u"Request Pairings"_s,        u"Request Support Requests"_s};
    QTRY_COMPARE_WITH_TIMEOUT(titles(desk.root), expected, hungWaitMs);
    QVERIFY(lookup.waitForCalls(u"initialRequestFailed"_s, 1));
    // Not refused or reset: each ended when its transfer timed out.
    QVERIFY(clock.elapsed() >= transferTimeoutMs);

    const QString canceled = u"Operation canceled"_s;
    QCOMPARE(firstMessage(desk.root, u"Failed to change the password!"_s),
             (QVariantList{u"Failed to change the password!"_s,
                           u"Changing the password was not successful. Please try again. The old password is "
                           "still valid."_s,
                           canceled}));
    QCOMPARE(firstMessage(desk.root, u"Request Support Requests"_s),
             (QVariantList{u"Request Support Requests"_s, u"Error requesting support requests"_s, canceled}));
    QCOMPARE(firstMessage(desk.root, u"Request Pairings"_s),
             (QVariantList{u"Request Pairings"_s, u"Error requesting support desk pairings"_s, QString()}));
    QCOMPARE(firstMessage(desk.root, u"Connect to device"_s),
             (QVariantList{u"Connect to device"_s, u"Error establishing support connection"_s, QString()}));
    QCOMPARE(firstMessage(desk.root, u"Poll Session "_s),
             (QVariantList{u"Poll Session "_s, u"Error polling session"_s, canceled}));
    QCOMPARE(firstMessage(desk.root, u"Poll Session State"_s),
             (QVariantList{u"Poll Session State"_s, u"Error polling state of support session"_s, canceled}));
    QCOMPARE(lookup.root.callsOf(u"initialRequestFailed"_s).first(), QVariantList{canceled});
    QCOMPARE(lookup.root.callsOf(u"setDeskDetails"_s).first().last().toBool(), false);
    // The session that was followed still is.
    QVERIFY(desk.root.callsOf(u"updateSessionState"_s).isEmpty());

    // The service answers again: the polls go on by themselves, and the
    // calls that are made now get through.
    m_service.clearOverrides();
    desk.root.calls.clear();
    QVERIFY(desk.waitForCalls(u"activeSessionsUpdated"_s, 1));
    QVERIFY(desk.waitForCalls(u"updateSessionState"_s, 1));
    QCOMPARE(desk.root.callsOf(u"updateSessionState"_s).last().at(1).toString(), u"PENDING"_s);
    desk.root.calls.clear();
    desk.controller.changePassword(deskPassword, deskPassword);
    QTRY_VERIFY_WITH_TIMEOUT(titles(desk.root).contains(u"Password change successful"_s), waitMs);
    QVERIFY(lookup.validate(deskKey, deskPassword));
}

QTEST_GUILESS_MAIN(HungServiceTest)
#include "tst_hungservice.moc"
