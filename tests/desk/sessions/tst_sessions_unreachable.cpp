#include "standindirectoryservice.h"
#include "validdesk.h"

#include <QTest>

// The session calls when the directory service has gone away: its port is
// closed, so every connection is refused.

class SessionsUnreachableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void refusedCallsAreReported();

private:
    StandInDirectoryService m_service;
    ValidDesk::Controller m_desk;
};

void SessionsUnreachableTest::initTestCase()
{
    // The seed file path comes from a compile-time definition, and preparation must succeed once
    // before any test opens a desk.
    QVERIFY(ValidDesk::prepare(m_service, QStringLiteral(TERVALO_SESSIONS_SEED)));
}

void SessionsUnreachableTest::cleanup()
{
    m_desk.close();
    m_service.reportLogIfFailed();
}

void SessionsUnreachableTest::refusedCallsAreReported()
{
    // open returns an empty Controller when the desk is not validated in time, which the check of
    // tervalo catches.
    m_desk = ValidDesk::open(m_service);
    QVERIFY(m_desk.tervalo);
    emit m_desk.root->establishRemoteConnection(QStringLiteral("conn-a"), QStringLiteral("Please accept"));
    // The first state update shows the session exists and is being polled before the service goes
    // away.
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk.root->callsOf(QStringLiteral("updateSessionState")).isEmpty(), 20000);

    m_service.stop();
    // Clearing after the stop means only calls made during the outage are counted below.
    m_desk.root->calls.clear();

    // The error text with the empty body, once for the outage although every
    // tick asks again.
    const QString pollFailed = QStringLiteral(
        "Poll Session State|Error polling state of support session\nTervalo keeps trying, and tells you again "
        "only if it fails after having worked in between.|Connection refused");
    QTRY_VERIFY_WITH_TIMEOUT(
        ValidDesk::calls(*m_desk.root, QStringLiteral("showMessage")).contains(pollFailed), 20000);
    // The extra wait lets more poll ticks run, so a count of one shows the message is not repeated
    // per tick.
    QTest::qWait(2500);
    QCOMPARE(ValidDesk::calls(*m_desk.root, QStringLiteral("showMessage")).count(pollFailed), 1);
    QCOMPARE(m_desk.root->callsOf(QStringLiteral("updateSessionState")), QList<QVariantList>());

    m_desk.root->calls.clear();
    emit m_desk.root->establishRemoteConnection(QStringLiteral("conn-b"), QStringLiteral("Please accept"));
    // The trailing "|" stands for the empty third argument of showMessage as joined by calls().
    const QString startFailed = QStringLiteral("Connect to device|Error establishing support connection|");
    QTRY_VERIFY_WITH_TIMEOUT(
        ValidDesk::calls(*m_desk.root, QStringLiteral("showMessage")).contains(startFailed), 20000);
}

QTEST_MAIN(SessionsUnreachableTest)
#include "tst_sessions_unreachable.moc"
