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
    QTRY_VERIFY_WITH_TIMEOUT(root->callsOf(QStringLiteral("addPairing")).size() == 3
                                 && root->callsOf(QStringLiteral("addSupportRequest")).size() == 2
                                 && !root->callsOf(QStringLiteral("activeSessionsUpdated")).isEmpty(),
                             20000);

    m_service.stop();
    root->calls.clear();

    // Each failed tick: the message, then every listed device idle, pairings
    // first; the count is left alone.
    const QStringList failedTick{
        QStringLiteral("showMessage|Poll Session |Error polling session|Connection refused"),
        QStringLiteral("updateClientSessionState|both|false"),
        QStringLiteral("updateClientSessionState|pair-1|false"),
        QStringLiteral("updateClientSessionState|pair-2|false"),
        QStringLiteral("updateClientSessionState|both|false"),
        QStringLiteral("updateClientSessionState|req-1|false"),
    };
    QTRY_VERIFY_WITH_TIMEOUT(root->callsOf(QStringLiteral("showMessage")).size() >= 2, 20000);
    const QList<RecordingRoot::Call> calls = root->calls;
    QStringList lastTick;
    for (const RecordingRoot::Call &call : calls) {
        if (call.function == QStringLiteral("showMessage"))
            lastTick.clear();
        QStringList texts{call.function};
        for (const QVariant &argument : call.arguments)
            texts.append(argument.toString());
        lastTick.append(texts.join(u'|'));
    }
    QCOMPARE(lastTick, failedTick);
    QCOMPARE(root->callsOf(QStringLiteral("activeSessionsUpdated")), QList<QVariantList>());
}

QTEST_MAIN(DeskSessionsUnreachableTest)
#include "tst_desksessions_unreachable.moc"
