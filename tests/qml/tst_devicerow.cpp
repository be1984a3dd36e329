#include "testenvironment.h"
#include "windowfixture.h"

#include <QColor>
#include <QFontMetricsF>
#include <QHostAddress>
#include <QPointer>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const QString requests = QStringLiteral("deviceListLayout");
const QString pairings = QStringLiteral("deviceListLayoutPairings");

Device onlineDevice()
{
    return Device{QStringLiteral("SN-1"), QStringLiteral("PN-1"), QStringLiteral("OS-1"),
                  QStringLiteral("Q-1"), QStringLiteral("PR-1"), QStringLiteral("Printer jams"),
                  QStringLiteral("client-1"), QStringLiteral("conn-1"), true};
}

} // namespace

// One device row: what it shows, when its Connect button is enabled, the
// connect dialog, and how it follows the state of its session.
class TestDeviceRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void showsItsDevice_data();
    void showsItsDevice();
    void showsMarkupAsText_data();
    void showsMarkupAsText();
    void fetchesNothingAMessageNames();
    void connectRule_data();
    void connectRule();
    void connectRuleRunsOnlyAtItsTwoMoments();
    void acceptingTheDialogRequestsASession();
    void cancellingTheDialogStopsAndUnchecks();
    void pressingTheCheckedButtonStops();
    void sessionState_data();
    void sessionState();
    void repeatedStateDoesNothing();
    void stateReachesTheRowsOfBothLists();
    void destroyedCheckedRowEmitsNothing();

private:
    // A valid desk with two free sessions and one online support request, and
    // no periodic refresh.
    QObject *loadWithOnlineRow();
    QQuickItem *button(QObject *p_row) const { return WindowFixture::part(p_row, QStringLiteral("connectButton")); }
    QObject *connectDialog(QObject *p_row) const { return p_row->findChild<QObject *>(QStringLiteral("connectDialog")); }
    // Presses Connect and accepts the dialog with p_message.
    void startSession(QObject *p_row, const QString &p_message);

    WindowFixture m_fixture;
};

void TestDeviceRow::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    WindowFixture::watchLog();
}

void TestDeviceRow::cleanup()
{
    m_fixture.unload();
    const QStringList problems = WindowFixture::takeLogProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QObject *TestDeviceRow::loadWithOnlineRow()
{
    if (!m_fixture.load(QStringLiteral("KEY")).isEmpty())
        return nullptr;
    m_fixture.reportDesk(2);
    if (!m_fixture.stopAutoRefresh())
        return nullptr;
    m_fixture.reportSupportRequest(onlineDevice());
    m_fixture.controller()->calls.clear();
    const QList<QObject *> rows = m_fixture.rows(requests);
    return rows.isEmpty() ? nullptr : rows.first();
}

void TestDeviceRow::startSession(QObject *p_row, const QString &p_message)
{
    QVERIFY(button(p_row)->isEnabled());
    QVERIFY(m_fixture.click(button(p_row)));
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(connectDialog(p_row)), WindowFixture::timeout);
    m_fixture.type(p_message);
    m_fixture.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(connectDialog(p_row)), WindowFixture::timeout);
    QCOMPARE(button(p_row)->property("checked"), QVariant(true));
}

void TestDeviceRow::showsItsDevice_data()
{
    QTest::addColumn<bool>("paired");

    QTest::newRow("support request") << false;
    QTest::newRow("paired device") << true;
}

void TestDeviceRow::showsItsDevice()
{
    QFETCH(bool, paired);

    QVERIFY2(m_fixture.load(QStringLiteral("KEY")).isEmpty(), "load failed");
    m_fixture.reportDesk(2);
    if (paired)
        m_fixture.reportPairing(onlineDevice());
    else
        m_fixture.reportSupportRequest(onlineDevice());
    QObject *row = m_fixture.rows(paired ? pairings : requests).first();

    QCOMPARE(row->property("title").toString(), paired ? QString() : QStringLiteral("Support Request: Printer jams"));
    QVERIFY(row->property("font").value<QFont>().bold());
    auto *background = row->property("background").value<QObject *>();
    QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.width")).toReal(), paired ? 0.0 : 1.0);
    QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.color")).value<QColor>(),
             QColor(QStringLiteral("gray")));

    const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("serialLabel"), QStringLiteral("Serial#: SN-1")},
        {QStringLiteral("partNumberLabel"), QStringLiteral("Part#: PN-1")},
        {QStringLiteral("quorelVersionLabel"), QStringLiteral("Quorel: Q-1")},
        {QStringLiteral("projectVersionLabel"), QStringLiteral("Project: PR-1")},
        {QStringLiteral("osVersionLabel"), QStringLiteral("OS: OS-1")}};
    for (const auto &[name, text] : labels) {
        QQuickItem *label = WindowFixture::part(row, name);
        QCOMPARE(label->property("text").toString(), text);
        QVERIFY2(!label->property("font").value<QFont>().bold(), qPrintable(name));
    }
    // Both columns of even width.
    QVERIFY(m_fixture.settle());
    QCOMPARE(WindowFixture::part(row, QStringLiteral("serialLabel"))->width(),
             WindowFixture::part(row, QStringLiteral("partNumberLabel"))->width());

    QQuickItem *inProgress = WindowFixture::part(row, QStringLiteral("sessionInProgressLabel"));
    QCOMPARE(inProgress->property("text").toString(), QStringLiteral("<SESSION IN PROGRESS>"));
    QVERIFY(inProgress->property("font").value<QFont>().bold());
    QVERIFY(!inProgress->isVisible());

    QQuickItem *online = WindowFixture::part(row, QStringLiteral("clientOnlineCheckbox"));
    QCOMPARE(online->property("text").toString(), QStringLiteral("Client Online"));
    QCOMPARE(online->property("checked"), QVariant(true));
    QVERIFY(!online->isEnabled());

    QQuickItem *connectButton = button(row);
    QCOMPARE(connectButton->property("text").toString(), QStringLiteral("Connect"));
    QCOMPARE(connectButton->property("checkable"), QVariant(true));
    QCOMPARE(connectButton->property("checked"), QVariant(false));
    // Online, with a free session: enabled as soon as the device is reported.
    QVERIFY(connectButton->isEnabled());
    QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionBusyIndicator"))->property("running"), QVariant(false));
    QVERIFY(!WindowFixture::part(row, QStringLiteral("sessionStateLabel"))->isVisible());

    // Going offline is shown and recomputes the button.
    Device offline = onlineDevice();
    offline.clientConnected = false;
    if (paired)
        m_fixture.reportPairing(offline);
    else
        m_fixture.reportSupportRequest(offline);
    QCOMPARE(online->property("checked"), QVariant(false));
    QVERIFY(!connectButton->isEnabled());
}

void TestDeviceRow::showsMarkupAsText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("serial") << QStringLiteral("serial") << QStringLiteral("<b>x</b>")
                            << QStringLiteral("serialLabel") << QStringLiteral("Serial#: ");
    QTest::newRow("part number") << QStringLiteral("partNumber") << QStringLiteral("<i>PN</i>")
                                 << QStringLiteral("partNumberLabel") << QStringLiteral("Part#: ");
    QTest::newRow("os version") << QStringLiteral("osVersion") << QStringLiteral("<font size=6 color=red>OS</font>")
                                << QStringLiteral("osVersionLabel") << QStringLiteral("OS: ");
    QTest::newRow("client version") << QStringLiteral("quorelVersion") << QStringLiteral("<u>2.0</u>")
                                    << QStringLiteral("quorelVersionLabel") << QStringLiteral("Quorel: ");
    QTest::newRow("project version") << QStringLiteral("projectVersion") << QStringLiteral("<h1>P</h1>")
                                     << QStringLiteral("projectVersionLabel") << QStringLiteral("Project: ");
    QTest::newRow("message in the title") << QStringLiteral("message") << QStringLiteral("<font color=red>alarm</font>")
                                          << QString() << QStringLiteral("Support Request: ");
    QTest::newRow("session state") << QStringLiteral("sessionState") << QStringLiteral("<b>PENDING</b>")
                                   << QStringLiteral("sessionStateLabel") << QStringLiteral("Session State: ");
}

// Texts from the device are shown character for character: as wide as the
// plain text, in one line of the row's font.
void TestDeviceRow::showsMarkupAsText()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    QFETCH(QString, prefix);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    RecordingController *controller = m_fixture.controller();
    if (field == QLatin1String("sessionState")) {
        startSession(row, QString());
        emit controller->sessionStateChanged(QStringLiteral("conn-1"), value, QString());
    } else {
        const QHash<QString, QString Device::*> fields{{QStringLiteral("serial"), &Device::serial},
                                                       {QStringLiteral("partNumber"), &Device::partNumber},
                                                       {QStringLiteral("osVersion"), &Device::osVersion},
                                                       {QStringLiteral("quorelVersion"), &Device::quorelVersion},
                                                       {QStringLiteral("projectVersion"), &Device::projectVersion},
                                                       {QStringLiteral("message"), &Device::message}};
        Device device = onlineDevice();
        device.*fields.value(field) = value;
        m_fixture.reportSupportRequest(device);
    }
    QVERIFY(m_fixture.settle());

    QQuickItem *text = label.isEmpty() ? row->property("label").value<QQuickItem *>() : WindowFixture::part(row, label);
    QVERIFY(text);
    QVERIFY(text->isVisible());
    QCOMPARE(text->property("text").toString(), prefix + value);
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    QCOMPARE(text->property("lineCount").toInt(), 1);
    QCOMPARE(qRound(text->property("contentWidth").toReal()), qRound(metrics.horizontalAdvance(prefix + value)));
    QCOMPARE(qRound(text->property("contentHeight").toReal()), qRound(metrics.height()));
}

// An image named in a device text is never fetched.
void TestDeviceRow::fetchesNothingAMessageNames()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&server, &QTcpServer::newConnection);
    const QString image = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(server.serverPort());

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    Device device = onlineDevice();
    device.message = image;
    device.serial = image;
    m_fixture.reportSupportRequest(device);
    m_fixture.reportPairing(device);
    emit m_fixture.controller()->sessionStateChanged(device.connectionUUID, image, image);
    QVERIFY(m_fixture.settle());
    connections.wait(1000);
    QCOMPARE(connections.size(), 0);
}

void TestDeviceRow::connectRule_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("deviceBusy");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("all four hold") << true << 1 << false << true;
    QTest::newRow("device offline") << false << 0 << false << false;
    QTest::newRow("desk at its limit") << true << 2 << false << false;
    QTest::newRow("desk above its limit") << true << 3 << false << false;
    QTest::newRow("a session runs on the device") << true << 0 << true << false;
}

void TestDeviceRow::connectRule()
{
    QFETCH(bool, online);
    QFETCH(int, active);
    QFETCH(bool, deviceBusy);
    QFETCH(bool, enabled);

    QVERIFY2(m_fixture.load(QStringLiteral("KEY")).isEmpty(), "load failed");
    m_fixture.reportDesk(2);
    Device device = onlineDevice();
    device.clientConnected = online;
    m_fixture.reportSupportRequest(device);
    QObject *row = m_fixture.rows(requests).first();
    RecordingController *controller = m_fixture.controller();
    emit controller->clientHasActiveSession(device.clientUUID, deviceBusy);
    QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionInProgressLabel"))->isVisible(), deviceBusy);

    emit controller->activeSessionsChanged(active);
    QCOMPARE(button(row)->isEnabled(), enabled);
}

void TestDeviceRow::connectRuleRunsOnlyAtItsTwoMoments()
{
    QVERIFY2(m_fixture.load(QStringLiteral("KEY")).isEmpty(), "load failed");
    m_fixture.reportDesk(2);
    Device device = onlineDevice();
    device.clientConnected = false;
    m_fixture.reportSupportRequest(device);
    QObject *row = m_fixture.rows(requests).first();
    QQuickItem *connectButton = button(row);
    RecordingController *controller = m_fixture.controller();
    QVERIFY(!connectButton->isEnabled());

    // Moment one: the device comes online.
    device.clientConnected = true;
    m_fixture.reportSupportRequest(device);
    QVERIFY(connectButton->isEnabled());

    // The device's session flag alone changes nothing until the next count arrives.
    emit controller->clientHasActiveSession(device.clientUUID, true);
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    QVERIFY(!connectButton->isEnabled());
    emit controller->clientHasActiveSession(device.clientUUID, false);
    m_fixture.reportSupportRequest(device); // online again: no change, no computation
    QVERIFY(!connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    QVERIFY(connectButton->isEnabled());

    // Nor does a new limit.
    emit controller->activeSessionsChanged(1);
    QVERIFY(connectButton->isEnabled());
    m_fixture.reportDesk(1);
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(1);
    QVERIFY(!connectButton->isEnabled());
}

void TestDeviceRow::acceptingTheDialogRequestsASession()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    RecordingController *controller = m_fixture.controller();
    QVERIFY(m_fixture.click(button(row)));
    QObject *dialog = connectDialog(row);
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Enter Connection Request Message"));
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
    QVERIFY(WindowFixture::part(dialog, QStringLiteral("messageField"))->hasActiveFocus());
    QCOMPARE(controller->slotNames(), QStringList());

    m_fixture.type(QStringLiteral("Please accept"));
    m_fixture.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);
    QCOMPARE(controller->calls.size(), 1);
    QCOMPARE(controller->callsOf(QStringLiteral("initiateSupportSession")),
             QList<QVariantList>({{QStringLiteral("conn-1"), QStringLiteral("Please accept")}}));

    QQuickItem *connectButton = button(row);
    QCOMPARE(connectButton->property("checked"), QVariant(true));
    QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionBusyIndicator"))->property("running"), QVariant(true));
    QQuickItem *state = WindowFixture::part(row, QStringLiteral("sessionStateLabel"));
    QVERIFY(state->isVisible());
    QCOMPARE(state->property("text").toString(), QStringLiteral("Session State: "));
    // Checked, it stays enabled until the next computation.
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    QVERIFY(!connectButton->isEnabled());
    QCOMPARE(connectButton->property("checked"), QVariant(true));
}

void TestDeviceRow::cancellingTheDialogStopsAndUnchecks()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    RecordingController *controller = m_fixture.controller();
    QVERIFY(m_fixture.click(button(row)));
    // Made when the button is first pressed.
    QObject *dialog = connectDialog(row);
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
    m_fixture.type(QStringLiteral("typed, then cancelled"));
    QVERIFY(m_fixture.clickDialogButton(dialog, QStringLiteral("Cancel")));
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);

    // No session was started, yet the controller is told to stop it.
    QCOMPARE(controller->slotNames(), QStringList{QStringLiteral("stopSession")});
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")).first(), QVariantList{QStringLiteral("conn-1")});
    QCOMPARE(button(row)->property("checked"), QVariant(false));
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));

    // The next opening starts empty, and an empty message is accepted by Ok.
    controller->calls.clear();
    QVERIFY(m_fixture.click(button(row)));
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
    QCOMPARE(dialog->property("message").toString(), QString());
    QVERIFY(m_fixture.clickDialogButton(dialog, QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);
    QCOMPARE(controller->callsOf(QStringLiteral("initiateSupportSession")),
             QList<QVariantList>({{QStringLiteral("conn-1"), QString()}}));
}

void TestDeviceRow::pressingTheCheckedButtonStops()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    startSession(row, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("ACCEPTED"), QString());
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connected"));
    controller->calls.clear();

    QVERIFY(m_fixture.click(button(row)));
    QCOMPARE(button(row)->property("checked"), QVariant(false));
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));
    QCOMPARE(controller->calls.size(), 1);
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")), QList<QVariantList>({{QStringLiteral("conn-1")}}));
    QVERIFY(!WindowFixture::isOpen(connectDialog(row)));
    QVERIFY(!WindowFixture::part(row, QStringLiteral("sessionStateLabel"))->isVisible());
}

void TestDeviceRow::sessionState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ends");

    const struct {
        const char *state;
        const char *buttonText;
        const char *title;
        const char *text;
        bool ends;
    } table[] = {
        {"ACCEPTED", "Connected", "", "", false},
        {"REFUSED", "Connect", "Connection Refused", "Connection refused!", true},
        {"FINISHED", "Connect", "Session Stopped", "Session stopped!", true},
        {"DISCONNECTED", "Connect", "Device Disconnected", "Connection closed because device disconnected!", true},
        {"VNCCLOSED", "Connect", "", "", true},
        {"PENDING", "Connect", "", "", false},
    };
    for (const auto &row : table) {
        for (const bool checked : {true, false}) {
            QTest::addRow("%s, %s", row.state, checked ? "checked" : "unchecked")
                << QString::fromLatin1(row.state) << checked << QString::fromLatin1(row.buttonText)
                << QString::fromLatin1(row.title) << QString::fromLatin1(row.text) << row.ends;
        }
    }
}

void TestDeviceRow::sessionState()
{
    QFETCH(QString, state);
    QFETCH(bool, checked);
    QFETCH(QString, buttonText);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, ends);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    if (checked)
        startSession(row, QStringLiteral("hello"));
    RecordingController *controller = m_fixture.controller();
    controller->calls.clear();

    emit controller->sessionStateChanged(QStringLiteral("conn-1"), state, QStringLiteral("the device's answer"));
    QCOMPARE(row->property("sessionState").toString(), state);
    QCOMPARE(button(row)->property("text").toString(), buttonText);
    QCOMPARE(button(row)->property("checked"), QVariant(checked && !ends));
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")),
             checked && ends ? QList<QVariantList>({{QStringLiteral("conn-1")}}) : QList<QVariantList>());
    QCOMPARE(controller->calls.size(), checked && ends ? 1 : 0);

    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    if (title.isEmpty()) {
        QVERIFY(!WindowFixture::isOpen(dialog));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
        QCOMPARE(dialog->property("title").toString(), title);
        QCOMPARE(dialog->property("text").toString(), text);
        // The message of the same report, set before the state.
        QCOMPARE(dialog->property("detailedText").toString(), QStringLiteral("the device's answer"));
    }
    if (checked && !ends) {
        QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionStateLabel"))->property("text").toString(),
                 QStringLiteral("Session State: ") + state);
    }
}

void TestDeviceRow::repeatedStateDoesNothing()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    startSession(row, QString());
    RecordingController *controller = m_fixture.controller();
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("ACCEPTED"), QString());
    QVERIFY(m_fixture.click(button(row)));
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));

    // Reported on every poll, "ACCEPTED" acted once: the text is not turned back.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("ACCEPTED"), QString());
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));

    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QStringLiteral("bye"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.clickDialogButton(QStringLiteral("messageDialog"), QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QStringLiteral("bye"));
    QVERIFY(m_fixture.settle());
    QVERIFY(!m_fixture.isOpen(QStringLiteral("messageDialog")));
}

void TestDeviceRow::stateReachesTheRowsOfBothLists()
{
    QObject *request = loadWithOnlineRow();
    QVERIFY(request);
    m_fixture.reportPairing(onlineDevice());
    m_fixture.reportPairing(Device{QStringLiteral("SN-2"), {}, {}, {}, {}, {}, QStringLiteral("client-2"),
                                   QStringLiteral("conn-2"), true});
    const QList<QObject *> paired = m_fixture.rows(pairings);
    QCOMPARE(paired.size(), 2);
    startSession(request, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();

    emit controller->clientHasActiveSession(QStringLiteral("client-1"), true);
    QVERIFY(WindowFixture::part(request, QStringLiteral("sessionInProgressLabel"))->isVisible());
    QVERIFY(WindowFixture::part(paired[0], QStringLiteral("sessionInProgressLabel"))->isVisible());
    QVERIFY(!WindowFixture::part(paired[1], QStringLiteral("sessionInProgressLabel"))->isVisible());

    controller->calls.clear();
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("DISCONNECTED"), QStringLiteral("gone"));
    QCOMPARE(request->property("sessionState").toString(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(paired[0]->property("sessionState").toString(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(paired[0]->property("sessionMessage").toString(), QStringLiteral("gone"));
    QCOMPARE(paired[1]->property("sessionState").toString(), QString());
    // Only the checked button is unchecked and stops.
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")), QList<QVariantList>({{QStringLiteral("conn-1")}}));
    QCOMPARE(button(request)->property("checked"), QVariant(false));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QCOMPARE(m_fixture.object(QStringLiteral("messageDialog"))->property("title").toString(),
             QStringLiteral("Device Disconnected"));
}

void TestDeviceRow::destroyedCheckedRowEmitsNothing()
{
    QPointer<QObject> row = loadWithOnlineRow();
    QVERIFY(row);
    startSession(row, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();
    controller->calls.clear();

    emit controller->supportRequestRemoved(QStringLiteral("client-1"));
    QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), WindowFixture::timeout);
    QCOMPARE(controller->slotNames(), QStringList());
    // Later states of that session find no row.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QString());
    QVERIFY(!m_fixture.isOpen(QStringLiteral("messageDialog")));
}

QTEST_MAIN(TestDeviceRow)
#include "tst_devicerow.moc"
