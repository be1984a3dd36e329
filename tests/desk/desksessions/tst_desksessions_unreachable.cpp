#include "standindirectoryservice.h"
#include "validdesk.h"

#include <QTest>

// The desk session poll when the directory service has gone away: its port
// is closed, so every connection is refused.

class DeskSessionsUnreachableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void refusedPollIsReportedAndListedDevicesAreIdle();

private:
    StandInDirectoryService m_service;
    ValidDesk::Controller m_desk;
};

void DeskSessionsUnreachableTest::initTestCase()
{
    // Prepared once; the test opens the desk itself, and cleanup closes it.
    QVERIFY(ValidDesk::prepare(m_service, QStringLiteral(TERVALO_DESKSESSIONS_SEED)));
}

void DeskSessionsUnreachableTest::cleanup()
{
    m_desk.close();
    m_service.reportLogIfFailed();
}

void DeskSessionsUnreachableTest::refusedPollIsReportedAndListedDevicesAreIdle()
{
    m_desk = ValidDesk::open(m_service);
    QVERIFY(m_desk.tervalo);
    RecordingRoot *root = m_desk.root.get();
    // Waiting for activeSessionsUpdated too means the outage starts after a poll has worked.
    QTRY_VERIFY_WITH_TIMEOUT(root->callsOf(QStringLiteral("addPairing")).size() == 3
                                 && root->callsOf(QStringLiteral("addSupportRequest")).size() == 2
                                 && !root->callsOf(QStringLiteral("activeSessionsUpdated")).isEmpty(),
                             20000);

    m_service.stop();
    // Cleared after the stop, so only calls made while connections are refused remain.
    root->calls.clear();

    // One message for the outage, then on every failed tick every listed
    // device idle, pairings first; the count is left alone.
    const QString message = QStringLiteral(
        "showMessage|Poll Session |Error polling session\nTervalo keeps trying, and tells you again only if it "
        "fails after having worked in between.|Connection refused");
    const QStringList failedTick{
        QStringLiteral("updateClientSessionState|both|false"),
        QStringLiteral("updateClientSessionState|pair-1|false"),
        QStringLiteral("updateClientSessionState|pair-2|false"),
        QStringLiteral("updateClientSessionState|both|false"),
        QStringLiteral("updateClientSessionState|req-1|false"),
    };
    // One message plus at least three whole ticks.
    QTRY_VERIFY_WITH_TIMEOUT(root->calls.size() >= 1 + 3 * failedTick.size(), 20000);
    QStringList texts;
    for (const RecordingRoot::Call &call : std::as_const(root->calls)) {
        QStringList parts{call.function};
        for (const QVariant &argument : call.arguments)
            parts.append(argument.toString());
        texts.append(parts.join(u'|'));
    }
    QCOMPARE(texts.first(), message);
    texts.removeFirst();
    // A tick still under way is cut off; e.g. 17 texts after the message keep 17 - 17 % 5 = 15,
    // three ticks.
    texts = texts.mid(0, texts.size() - texts.size() % failedTick.size());
    for (qsizetype tick = 0; tick < texts.size(); tick += failedTick.size())
        QCOMPARE(texts.mid(tick, failedTick.size()), failedTick);
    // The count is never reported during the outage.
    QCOMPARE(root->callsOf(QStringLiteral("activeSessionsUpdated")), QList<QVariantList>());
}

QTEST_MAIN(DeskSessionsUnreachableTest)
#include "tst_desksessions_unreachable.moc"
