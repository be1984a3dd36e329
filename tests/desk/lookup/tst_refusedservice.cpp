// Every call of the desk controller against a port where nothing listens:
// each reports the refused connection the way its own reply handler does.

#include "deskharness.h"
#include "utility.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum class Call { Lookup, SupportRequests, Pairings, PasswordChange, SessionStart };

} // namespace

Q_DECLARE_METATYPE(Call)

class RefusedServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyCallReportsTheRefusal_data();
    void everyCallReportsTheRefusal();

private:
    std::unique_ptr<DeskUnderTest> m_desk;
};

void RefusedServiceTest::initTestCase()
{
    // A port that was free a moment ago and is closed again.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    DeskHarness::setUpProcessWithoutService(u"https://127.0.0.1:%1"_s.arg(port));
}

void RefusedServiceTest::init()
{
    DeskHarness::forgetDesk();
    m_desk = std::make_unique<DeskUnderTest>();
}

void RefusedServiceTest::cleanup()
{
    m_desk.reset();
}

void RefusedServiceTest::everyCallReportsTheRefusal_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QStringList>("expected");

    const QString refused = u"Connection refused"_s;
    const QString keepsTrying =
        u"\nTervalo keeps trying, and tells you again only if it fails after having worked in between."_s;
    QTest::newRow("lookup") << Call::Lookup
                            << QStringList{DeskHarness::callText(u"initialRequestFailed"_s, {refused}),
                                           DeskHarness::callText(u"setDeskDetails"_s,
                                                                 {u""_s, u""_s, u""_s, u""_s, u""_s, 1, false})};
    QTest::newRow("support requests: the error text")
        << Call::SupportRequests
        << QStringList{DeskHarness::callText(u"showMessage"_s, {u"Request Support Requests"_s,
                                                               u"Error requesting support requests"_s + keepsTrying,
                                                               refused})};
    QTest::newRow("pairings: the empty body")
        << Call::Pairings
        << QStringList{DeskHarness::callText(u"showMessage"_s, {u"Request Pairings"_s,
                                                               u"Error requesting support desk pairings"_s + keepsTrying,
                                                               u""_s})};
    // No desk has been looked up, so there is nowhere to send the change.
    QTest::newRow("password change")
        << Call::PasswordChange
        << QStringList{DeskHarness::callText(
               u"showMessage"_s, {u"Failed to change the password!"_s,
                                  u"No support desk has been validated yet. Please enter the support desk key and "
                                  "its password first, then change the password."_s,
                                  u""_s})};
    QTest::newRow("session start")
        << Call::SessionStart
        << QStringList{DeskHarness::callText(u"showMessage"_s, {u"Connect to device"_s,
                                                               u"Error establishing support connection"_s, u""_s}),
                       DeskHarness::callText(u"updateSessionState"_s, {u"conn-a"_s, u"VNCCLOSED"_s, u""_s})};
}

void RefusedServiceTest::everyCallReportsTheRefusal()
{
    QFETCH(Call, call);
    QFETCH(QStringList, expected);

    Tervalo &controller = m_desk->controller;
    // No key yet, so entering the password sends nothing.
    controller.passwordEntered(u"secret"_s);
    switch (call) {
    case Call::Lookup:
        controller.supportDeskKeyChangedByUser(u"desk-0001"_s);
        break;
    case Call::SupportRequests:
        controller.requestSupportRequests();
        break;
    case Call::Pairings:
        controller.requestPairings();
        break;
    case Call::PasswordChange:
        controller.changePassword(u"secret"_s, u"new secret"_s);
        break;
    case Call::SessionStart:
        // The device's row is let go of after the message, ready for another try.
        controller.initiateSupportSession(u"conn-a"_s, u"help"_s);
        break;
    }

    const QStringList functions{u"showMessage"_s, u"setDeskDetails"_s, u"initialRequestFailed"_s,
                                u"updateSessionState"_s};
    QTRY_COMPARE_WITH_TIMEOUT(DeskHarness::callTexts(m_desk->root, functions).size(), expected.size(), 20000);
    QCOMPARE(DeskHarness::callTexts(m_desk->root, functions), expected);
    // Nothing changed hands: the hash is the entered one, no key was stored.
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(u"secret"_s));
    QVERIFY(!DeskHarness::storedValue(u"SupportDeskKey"_s).isValid());
}

QTEST_GUILESS_MAIN(RefusedServiceTest)
#include "tst_refusedservice.moc"
