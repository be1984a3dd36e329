/*
 * Drives one device row of the desk's two lists through a WindowFixture and its
 * RecordingController, emitting the controller's signals by hand and checking what the row shows,
 * its Connect button, its dialogs and the calls it makes back. Each test loads the window with
 * "KEY", reports a desk with a limit of two sessions and a device, then emits signals such as
 * clientHasActiveSession, activeSessionsChanged and sessionStateChanged in a chosen order.
 * initTestCase must run first: it writes the Controls settings file and points
 * QT_QUICK_CONTROLS_CONF at it before any Controls load. cleanup unloads the window, turns
 * accessibility off and fails a test whose run left problems in the log.
 */
#include "testenvironment.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QColor>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStyleHints>
#include <QHostAddress>
#include <QImage>
#include <QPointer>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// The name handed to WindowFixture::rows() for the support-request list; the rows found under it
// are the ones loadWithOnlineRow and most tests act on.
const QString requests = QStringLiteral("deviceListLayout");
// The name handed to WindowFixture::rows() for the list of paired devices, which reportPairing
// fills.
const QString pairings = QStringLiteral("deviceListLayoutPairings");

// The Controls font of these tests, set through the Controls' settings file:
// the row's texts are to follow it, as labels do, not the application's font.
const QString controlsFontFamily = QStringLiteral("DejaVu Serif");
// Written into the settings file and compared with font.pointSize(), so the two must stay integers
// of the same value.
constexpr int controlsFontPointSize = 13;

// When assistive technology starts listening, if at all: before the row is
// made (the window already there), or once it is.
enum class Listening { never, beforeRows, afterRows };

// The static texts a screen reader finds of p_row below p_from: the names of
// the nodes inside the row that are not invisible. (The offscreen platform's
// accessibility is never active: QAccessible::setActive() tells the observers,
// the row among them, and leaves QAccessible::isActive() false, so that the
// check box and the button made afterwards get no roles of their own.)
void collectTexts(QAccessibleInterface *p_from, const QQuickItem *p_row, QStringList &p_found)
{
    // Walks every child, not only those inside the row, because the row's nodes can sit at any
    // depth below the window's interface.
    for (int i = 0; i < p_from->childCount(); ++i) {
        QAccessibleInterface *child = p_from->child(i);
        // An invisible node is skipped together with its whole subtree, since the recursion below
        // is never reached for it.
        if (!child || child->state().invisible)
            continue;
        // Climbs the item's parents until it meets p_row; a node outside the row ends with item
        // null, so only the row's own nodes can be counted.
        const auto *item = qobject_cast<const QQuickItem *>(child->object());
        while (item && item != p_row)
            item = item->parentItem();
        // Only StaticText nodes count: the check box and the button get no roles of their own
        // here, so their texts never reach this list.
        if (item && child->role() == QAccessible::StaticText)
            p_found.append(child->text(QAccessible::Name));
        // Recursion continues below nodes outside the row too, since the row may be a descendant
        // of any of them.
        collectTexts(child, p_row, p_found);
    }
}

// Whether a part of the row is on screen: the parts shown only now and then
// exist only while they are.
bool isShown(QObject *p_row, const QString &p_objectName)
{
    // A part that does not exist counts as not shown, the same as one that exists but is hidden.
    const QQuickItem *item = WindowFixture::part(p_row, p_objectName);
    return item && item->isVisible();
}

// Where an item draws, in the row's coordinates: a text may draw past its width.
QRectF drawnRect(QQuickItem *p_item, QQuickItem *p_row)
{
    // Starts from the item's own box; for a text, contentWidth and contentHeight may exceed it
    // when the text overflows, as a long serial can.
    QSizeF size(p_item->width(), p_item->height());
    if (p_item->inherits("QQuickText")) {
        // expandedTo keeps the larger of each dimension: a 100×20 label whose content is 180 wide
        // gives a 180×20 rectangle, so overflow counts as drawn area.
        size = size.expandedTo(QSizeF(p_item->property("contentWidth").toReal(),
                                      p_item->property("contentHeight").toReal()));
    }
    // Mapping into the row's coordinates lets parts nested at different depths be compared with
    // one another and with the row's height.
    return p_item->mapRectToItem(p_row, QRectF(QPointF(), size));
}

qreal contrastWithWhite(const QColor &p_colour)
{
    // The contrast ratio between a colour and white, as WindowFixture computes it; the tests hold
    // texts to at least 4.5.
    return WindowFixture::contrast(p_colour, Qt::white);
}

Device onlineDevice()
{
    // The device every test starts from: online (the last field), with client-1 and conn-1 as the
    // ids the tests emit signals with, and "Printer jams" as the message that makes the request
    // row's title.
    return Device{QStringLiteral("SN-1"), QStringLiteral("PN-1"), QStringLiteral("OS-1"),
                  QStringLiteral("Q-1"), QStringLiteral("PR-1"), QStringLiteral("Printer jams"),
                  QStringLiteral("client-1"), QStringLiteral("conn-1"), true};
}

// The online device with one of its texts, named as the row's property, set to p_value.
Device onlineDeviceWith(const QString &p_field, const QString &p_value)
{
    // Maps each name the tests use for a text to a pointer to that Device member; p_field must be
    // one of these six keys, and "sessionState" is not among them, so callers handle it apart.
    const QHash<QString, QString Device::*> fields{{QStringLiteral("serial"), &Device::serial},
                                                   {QStringLiteral("partNumber"), &Device::partNumber},
                                                   {QStringLiteral("osVersion"), &Device::osVersion},
                                                   {QStringLiteral("quorelVersion"), &Device::quorelVersion},
                                                   {QStringLiteral("projectVersion"), &Device::projectVersion},
                                                   {QStringLiteral("message"), &Device::message}};
    Device device = onlineDevice();
    // Writes through the member pointer on the copy only, so onlineDevice() itself is never
    // changed.
    device.*fields.value(p_field) = p_value;
    return device;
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

    // Each _data slot fills the table its namesake reads with QFETCH; the namesake then runs once
    // per row, with cleanup after each.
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
    void newSessionActsOnTheLastOnesEnd_data();
    void newSessionActsOnTheLastOnesEnd();
    void stateReachesTheRowsOfBothLists();
    void destroyedCheckedRowEmitsNothing();
    void exposesItsTexts_data();
    void exposesItsTexts();
    void noTextDrawnOverAnother_data();
    void noTextDrawnOverAnother();
    void hoverLightensConnect_data();
    void hoverLightensConnect();
    void textsTakeTheControlsFont_data();
    void textsTakeTheControlsFont();
    void checkBoxBorderFromItsDisabledPalette();
    void textsReadOnTheListsWhite_data();
    void textsReadOnTheListsWhite();

private:
    // A valid desk with two free sessions and one online support request, and
    // no periodic refresh; with p_listening, assistive technology listens
    // before the row is made.
    QObject *loadWithOnlineRow(bool p_listening = false);
    // Looked up by object name on every call, so a row rebuilt by the fixture still yields its
    // current button.
    QQuickItem *button(QObject *p_row) const { return WindowFixture::part(p_row, QStringLiteral("connectButton")); }
    // Found as a child object of the row; the dialog is created on the first press, so this lookup
    // is repeated after each click rather than kept.
    QObject *connectDialog(QObject *p_row) const { return p_row->findChild<QObject *>(QStringLiteral("connectDialog")); }
    // Presses Connect and accepts the dialog with p_message.
    void startSession(QObject *p_row, const QString &p_message);

    // One fixture serves every test; load() in each test and unload() in cleanup give each test a
    // fresh window.
    WindowFixture m_fixture;
    // Holds the Controls settings file; it must outlive every test, since QT_QUICK_CONTROLS_CONF
    // points into it for the whole run.
    QTemporaryDir m_controlsSettings;
};

void TestDeviceRow::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    // Starts the log collection that cleanup drains with takeLogProblems after each test.
    WindowFixture::watchLog();
    // Read once, when the Controls are first loaded: every test here runs with this font.
    QVERIFY(m_controlsSettings.isValid());
    const QString file = m_controlsSettings.filePath(QStringLiteral("qtquickcontrols2.conf"));
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The C++ literal doubles the backslash so the file reads Font\Family and Font\PointSize under
    // the Fusion section, the keys Qt Quick Controls reads from its configuration file.
    conf.write(QStringLiteral("[Fusion]\nFont\\Family=%1\nFont\\PointSize=%2\n")
                   .arg(controlsFontFamily).arg(controlsFontPointSize).toUtf8());
    conf.close();
    // Must be set before the first Controls load, which happens in the first test's load();
    // setting it later would have no effect on this run.
    qputenv("QT_QUICK_CONTROLS_CONF", QFile::encodeName(file));
    // If the application font already had this family, textsTakeTheControlsFont could not tell a
    // row following the Controls font from one following the application's font.
    QVERIFY(QGuiApplication::font().family() != controlsFontFamily);
    // As on a desktop: the offscreen platform asks for no hover effects.
    QGuiApplication::styleHints()->setUseHoverEffects(true);
}

void TestDeviceRow::cleanup()
{
    // Unloading first removes the rows before accessibility is turned off, and leaves the next
    // test a window of its own.
    m_fixture.unload();
    // Undoes the setActive(true) of loadWithOnlineRow or exposesItsTexts, so the next test starts
    // with nobody listening.
    QAccessible::setActive(false);
    const QStringList problems = WindowFixture::takeLogProblems();
    // Any log problem fails the test that caused it, one problem per line in the failure message.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QObject *TestDeviceRow::loadWithOnlineRow(bool p_listening)
{
    // load() returns an empty result on success; on failure this returns null, which the caller's
    // QVERIFY(row) turns into a failed test.
    if (!m_fixture.load(QStringLiteral("KEY")).isEmpty())
        return nullptr;
    // Activated after the window exists but before any row is reported, which is the
    // Listening::beforeRows case.
    if (p_listening)
        QAccessible::setActive(true);
    // A desk with a limit of two sessions: Connect is enabled while the active count is below it,
    // so 1 enables and 2 or 3 disable.
    m_fixture.reportDesk(2);
    // Without this, a refresh could report the desk or the lists again in the middle of a test and
    // change what it checks.
    if (!m_fixture.stopAutoRefresh())
        return nullptr;
    m_fixture.reportSupportRequest(onlineDevice());
    // Clears what loading recorded, so a test sees only the controller calls its own actions
    // cause.
    m_fixture.controller()->calls.clear();
    const QList<QObject *> rows = m_fixture.rows(requests);
    // The first support-request row, or null when the report produced none.
    return rows.isEmpty() ? nullptr : rows.first();
}

void TestDeviceRow::startSession(QObject *p_row, const QString &p_message)
{
    // A failing check here returns from this helper only; the caller carries on unless it looks at
    // QTest::currentTestFailed(), as newSessionActsOnTheLastOnesEnd does.
    QVERIFY(button(p_row)->isEnabled());
    QVERIFY(m_fixture.click(button(p_row)));
    // The dialog opens asynchronously after the click, hence the retrying check with the fixture's
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(connectDialog(p_row)), WindowFixture::timeout);
    // Typed into whatever has focus, which acceptingTheDialogRequestsASession shows to be the
    // dialog's message field.
    m_fixture.type(p_message);
    // Return accepts the dialog, which requests the session and leaves the button checked.
    m_fixture.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(connectDialog(p_row)), WindowFixture::timeout);
    QCOMPARE(button(p_row)->property("checked"), QVariant(true));
}

void TestDeviceRow::showsItsDevice_data()
{
    QTest::addColumn<bool>("paired");

    // The same device is shown once as a support request and once as a paired device; the two rows
    // differ in their title and border.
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
    // first() assumes the report made a row; an empty list would stop the test here.
    QObject *row = m_fixture.rows(paired ? pairings : requests).first();

    // A paired row has an empty title; a request row's title is "Support Request: " followed by
    // the device's message.
    QCOMPARE(row->property("title").toString(), paired ? QString() : QStringLiteral("Support Request: Printer jams"));
    QVERIFY(row->property("font").value<QFont>().bold());
    auto *background = row->property("background").value<QObject *>();
    // Only the support-request row draws a border, one unit wide; both rows give it the colour
    // gray.
    QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.width")).toReal(), paired ? 0.0 : 1.0);
    QCOMPARE(QQmlProperty::read(background, QStringLiteral("border.color")).value<QColor>(),
             QColor(QStringLiteral("gray")));

    const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("serialLabel"), QStringLiteral("Serial#: SN-1")},
        {QStringLiteral("partNumberLabel"), QStringLiteral("Part#: PN-1")},
        {QStringLiteral("quorelVersionLabel"), QStringLiteral("Quorel: Q-1")},
        {QStringLiteral("projectVersionLabel"), QStringLiteral("Project: PR-1")},
        {QStringLiteral("osVersionLabel"), QStringLiteral("OS: OS-1")}};
    // Every label carries a prefix and the device's text, in the row's plain, not bold, font.
    for (const auto &[name, text] : labels) {
        QQuickItem *label = WindowFixture::part(row, name);
        QCOMPARE(label->property("text").toString(), text);
        QVERIFY2(!label->property("font").value<QFont>().bold(), qPrintable(name));
    }
    // Both columns of even width.
    QVERIFY(m_fixture.settle());
    // Read after settle(), since the widths are set by layout only after the reports above.
    QCOMPARE(WindowFixture::part(row, QStringLiteral("serialLabel"))->width(),
             WindowFixture::part(row, QStringLiteral("partNumberLabel"))->width());

    QVERIFY(!isShown(row, QStringLiteral("sessionInProgressLabel")));
    // client-1 is the device's client id, so this flag concerns this row; the in-progress label
    // exists only while the flag is true.
    emit m_fixture.controller()->clientHasActiveSession(QStringLiteral("client-1"), true);
    QQuickItem *inProgress = WindowFixture::part(row, QStringLiteral("sessionInProgressLabel"));
    QVERIFY(inProgress && inProgress->isVisible());
    QCOMPARE(inProgress->property("text").toString(), QStringLiteral("<SESSION IN PROGRESS>"));
    QVERIFY(inProgress->property("font").value<QFont>().bold());
    emit m_fixture.controller()->clientHasActiveSession(QStringLiteral("client-1"), false);
    QVERIFY(!isShown(row, QStringLiteral("sessionInProgressLabel")));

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
    QVERIFY(!isShown(row, QStringLiteral("sessionStateLabel")));

    // Going offline is shown and recomputes the button.
    Device offline = onlineDevice();
    offline.clientConnected = false;
    // Reporting the same device again updates the existing row in place: the same check box and
    // button items change.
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

    // Each row puts markup into one text; the label column names the part showing it and the
    // prefix is what the row adds before it.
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
    // An empty label name means the row's own title item, read from its label property.
    QTest::newRow("message in the title") << QStringLiteral("message") << QStringLiteral("<font color=red>alarm</font>")
                                          << QString() << QStringLiteral("Support Request: ");
    // The session state is not a device field: it arrives through sessionStateChanged and is shown
    // only while a session is on.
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
    // A session is started first because the state label is shown only for the row's own session.
    if (field == QLatin1String("sessionState")) {
        startSession(row, QString());
        emit controller->sessionStateChanged(QStringLiteral("conn-1"), value, QString());
    } else {
        m_fixture.reportSupportRequest(onlineDeviceWith(field, value));
    }
    // Settled before measuring, so contentWidth and lineCount reflect the new text.
    QVERIFY(m_fixture.settle());

    QQuickItem *text = label.isEmpty() ? row->property("label").value<QQuickItem *>() : WindowFixture::part(row, label);
    QVERIFY(text);
    QVERIFY(text->isVisible());
    // The text is the prefix plus the raw value, tags included, so nothing was interpreted or
    // stripped.
    QCOMPARE(text->property("text").toString(), prefix + value);
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    QCOMPARE(text->property("lineCount").toInt(), 1);
    // Rich text would lay out only the tag contents, e.g. "x" for "<b>x</b>"; plain text measures
    // all eight characters. Both sides are rounded to whole pixels to absorb fractional
    // differences.
    QCOMPARE(qRound(text->property("contentWidth").toReal()), qRound(metrics.horizontalAdvance(prefix + value)));
    // One line of the font's height: a <h1> or size=6 tag rendered as markup would give a taller
    // line.
    QCOMPARE(qRound(text->property("contentHeight").toReal()), qRound(metrics.height()));
}

// An image named in a device text is never fetched.
void TestDeviceRow::fetchesNothingAMessageNames()
{
    QTcpServer server;
    // Listens on a free local port, so the image URL below points at a server this test watches.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&server, &QTcpServer::newConnection);
    const QString image = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(server.serverPort());

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    Device device = onlineDevice();
    // The same image tag goes into the message, which feeds the title, the serial label, the
    // paired row, and both the state and the message of a session report.
    device.message = image;
    device.serial = image;
    m_fixture.reportSupportRequest(device);
    m_fixture.reportPairing(device);
    emit m_fixture.controller()->sessionStateChanged(device.connectionUUID, image, image);
    QVERIFY(m_fixture.settle());
    // Gives any fetch up to a second to connect; wait() returning false here is the expected
    // outcome and is not checked.
    connections.wait(1000);
    QCOMPARE(connections.size(), 0);
}

void TestDeviceRow::connectRule_data()
{
    // Columns: whether the device is online, the active session count reported, whether the device
    // has a session already, and whether Connect should end up enabled.
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("deviceBusy");
    QTest::addColumn<bool>("enabled");

    // Traced with the desk limit of two: online, 1 below 2 and no session on the device give
    // enabled; each other row breaks exactly one of these.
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
    // The device's session flag is sent before the count, because only the count's arrival
    // recomputes the button.
    emit controller->clientHasActiveSession(device.clientUUID, deviceBusy);
    QCOMPARE(isShown(row, QStringLiteral("sessionInProgressLabel")), deviceBusy);

    // The emission that recomputes the button, combining all the inputs sent before it.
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
    // Offline when first reported, so the button starts disabled.
    QVERIFY(!connectButton->isEnabled());

    // Moment one: the device comes online.
    device.clientConnected = true;
    m_fixture.reportSupportRequest(device);
    // Coming online recomputes the button at once: online, count not yet above the limit, no
    // session on the device.
    QVERIFY(connectButton->isEnabled());

    // The device's session flag alone changes nothing until the next count arrives.
    emit controller->clientHasActiveSession(device.clientUUID, true);
    // The flag is stored but the button keeps its old state until a count arrives.
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    // Count 0 recomputes with the device busy, so the button is disabled even though the desk is
    // free.
    QVERIFY(!connectButton->isEnabled());
    emit controller->clientHasActiveSession(device.clientUUID, false);
    m_fixture.reportSupportRequest(device); // online again: no change, no computation
    // The device was already online, so this report is no change and triggers no recomputation;
    // the button stays disabled although the flag is now false.
    QVERIFY(!connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    QVERIFY(connectButton->isEnabled());

    // Nor does a new limit.
    emit controller->activeSessionsChanged(1);
    // Count 1 with limit 2: enabled.
    QVERIFY(connectButton->isEnabled());
    m_fixture.reportDesk(1);
    // Lowering the limit to 1 alone recomputes nothing.
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(1);
    // The same count of 1 now meets the limit of 1, so the button is disabled.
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
    // The dialog offers exactly these two buttons, in this order.
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
    QVERIFY(WindowFixture::part(dialog, QStringLiteral("messageField"))->hasActiveFocus());
    // While the dialog is open, no controller slot has been called yet.
    QCOMPARE(controller->slotNames(), QStringList());

    m_fixture.type(QStringLiteral("Please accept"));
    m_fixture.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);
    // Accepting makes exactly one call, initiateSupportSession, with the connection id and the
    // typed message.
    QCOMPARE(controller->calls.size(), 1);
    QCOMPARE(controller->callsOf(QStringLiteral("initiateSupportSession")),
             QList<QVariantList>({{QStringLiteral("conn-1"), QStringLiteral("Please accept")}}));

    QQuickItem *connectButton = button(row);
    QCOMPARE(connectButton->property("checked"), QVariant(true));
    QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionBusyIndicator"))->property("running"), QVariant(true));
    QQuickItem *state = WindowFixture::part(row, QStringLiteral("sessionStateLabel"));
    QVERIFY(state->isVisible());
    // The state label appears at once with an empty state after its prefix, before any state is
    // reported.
    QCOMPARE(state->property("text").toString(), QStringLiteral("Session State: "));
    // Checked, it stays enabled until the next computation.
    QVERIFY(connectButton->isEnabled());
    emit controller->activeSessionsChanged(0);
    // A recomputation disables the checked button but leaves it checked.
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
    // Text typed before cancelling must not survive into the next opening.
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
    // The field starts empty again after the cancelled text.
    QCOMPARE(dialog->property("message").toString(), QString());
    QVERIFY(m_fixture.clickDialogButton(dialog, QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);
    // An empty message still requests the session, passing an empty string.
    QCOMPARE(controller->callsOf(QStringLiteral("initiateSupportSession")),
             QList<QVariantList>({{QStringLiteral("conn-1"), QString()}}));
}

void TestDeviceRow::pressingTheCheckedButtonStops()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    startSession(row, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();
    // ACCEPTED for conn-1 turns the button text to "Connected".
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("ACCEPTED"), QString());
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connected"));
    controller->calls.clear();

    // Pressing the checked button unchecks it directly, with no dialog.
    QVERIFY(m_fixture.click(button(row)));
    QCOMPARE(button(row)->property("checked"), QVariant(false));
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));
    QCOMPARE(controller->calls.size(), 1);
    // The press makes one call only, stopSession with the connection id, and hides the state
    // label.
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")), QList<QVariantList>({{QStringLiteral("conn-1")}}));
    QVERIFY(!WindowFixture::isOpen(connectDialog(row)));
    QVERIFY(!isShown(row, QStringLiteral("sessionStateLabel")));
}

void TestDeviceRow::sessionState_data()
{
    // Columns: the state reported, whether the row's button was checked by a session, the expected
    // button text, the message dialog's title and text (empty when no dialog opens), and whether
    // the state ends the session.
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
            // Each state gives two rows, named e.g. "REFUSED, checked" and "REFUSED, unchecked",
            // twelve rows in all.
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

    // The third argument is the device's answer; it becomes the dialog's detailed text.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), state, QStringLiteral("the device's answer"));
    QCOMPARE(row->property("sessionState").toString(), state);
    QCOMPARE(button(row)->property("text").toString(), buttonText);
    // Only a checked row with a non-ending state stays checked: ACCEPTED checked stays checked,
    // REFUSED checked is unchecked.
    QCOMPARE(button(row)->property("checked"), QVariant(checked && !ends));
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")),
             checked && ends ? QList<QVariantList>({{QStringLiteral("conn-1")}}) : QList<QVariantList>());
    QCOMPARE(controller->calls.size(), checked && ends ? 1 : 0);

    // One message dialog of the window, found through the fixture rather than the row, serves all
    // rows.
    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    // An empty title means no dialog: ACCEPTED, PENDING and VNCCLOSED open none, though VNCCLOSED
    // still ends the session.
    if (title.isEmpty()) {
        QVERIFY(!WindowFixture::isOpen(dialog));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
        QCOMPARE(dialog->property("title").toString(), title);
        QCOMPARE(dialog->property("text").toString(), text);
        // The message of the same report, set before the state.
        QCOMPARE(dialog->property("detailedText").toString(), QStringLiteral("the device's answer"));
    }
    // The state label is read only while the session goes on, the one case where it is shown.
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
    // Pressing the checked button after ACCEPTED unchecks it and turns the text back to "Connect".
    QVERIFY(m_fixture.click(button(row)));
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));

    // Reported on every poll, "ACCEPTED" acted once: the text is not turned back.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("ACCEPTED"), QString());
    QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));

    // A state change to FINISHED opens the message dialog once.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QStringLiteral("bye"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.clickDialogButton(QStringLiteral("messageDialog"), QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    // The same FINISHED again, after the dialog is closed, opens nothing.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QStringLiteral("bye"));
    QVERIFY(m_fixture.settle());
    QVERIFY(!m_fixture.isOpen(QStringLiteral("messageDialog")));
}

void TestDeviceRow::newSessionActsOnTheLastOnesEnd_data()
{
    // The states reported for each of two sessions in a row; "press" is the
    // agent pressing the checked button.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    // The title of the message each session's last state shows, if any.
    QTest::addColumn<QString>("title");

    const QString accepted = QStringLiteral("ACCEPTED");
    // Each list is played against one session; "VNCCLOSED" ends a session without a message, so
    // the title is empty.
    QTest::newRow("a failed start, twice") << QStringList{QStringLiteral("VNCCLOSED")}
                                           << QStringList{QStringLiteral("VNCCLOSED")} << QString();
    // The second session gets FINISHED with no ACCEPTED before it, the same state that ended the
    // first; it must still end the new session and show its message.
    QTest::newRow("finished, and the next finished at once")
        << QStringList{accepted, QStringLiteral("FINISHED")} << QStringList{QStringLiteral("FINISHED")}
        << QStringLiteral("Session Stopped");
    QTest::newRow("refused, twice") << QStringList{QStringLiteral("REFUSED")} << QStringList{QStringLiteral("REFUSED")}
                                    << QStringLiteral("Connection Refused");
    QTest::newRow("disconnected, twice") << QStringList{accepted, QStringLiteral("DISCONNECTED")}
                                         << QStringList{QStringLiteral("DISCONNECTED")}
                                         << QStringLiteral("Device Disconnected");
    // The first session is stopped by a press; the second stays accepted across three identical
    // polls and must show "Connected" once, with no calls.
    QTest::newRow("stopped while connected, the next accepted on every poll")
        << QStringList{accepted, accepted, QStringLiteral("press")} << QStringList{accepted, accepted, accepted}
        << QString();
}

// Each session starts from nothing: a state that ended the last session ends
// the next one too, and leaves the row as it was before the click.
void TestDeviceRow::newSessionActsOnTheLastOnesEnd()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, title);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    RecordingController *controller = m_fixture.controller();
    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    // Two sessions in turn on the same row, so the second sees whatever the first left behind.
    for (const QStringList &states : {first, second}) {
        startSession(row, QStringLiteral("hi"));
        // startSession's checks return only from that helper, so this stops the test once one of
        // them has failed.
        if (QTest::currentTestFailed())
            return;
        // Nothing of the last session shows.
        QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionStateLabel"))->property("text").toString(),
                 QStringLiteral("Session State: "));
        QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));
        // Cleared after the dialog's initiateSupportSession, so only calls the reported states
        // cause are counted.
        controller->calls.clear();

        for (const QString &state : states) {
            if (state == QLatin1String("press"))
                QVERIFY(m_fixture.click(button(row)));
            else
                emit controller->sessionStateChanged(QStringLiteral("conn-1"), state, QStringLiteral("answer"));
        }
        // A session still accepted: it skips the end checks and goes on to the next list.
        if (states.last() == QLatin1String("ACCEPTED")) {
            // Connected once; the polls after it change nothing.
            QCOMPARE(button(row)->property("checked"), QVariant(true));
            QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connected"));
            QCOMPARE(controller->calls.size(), 0);
            QVERIFY(!WindowFixture::isOpen(dialog));
            continue;
        }

        // As before the click: unchecked, stopped, no state, no spinner.
        QCOMPARE(controller->callsOf(QStringLiteral("stopSession")), QList<QVariantList>({{QStringLiteral("conn-1")}}));
        QCOMPARE(button(row)->property("checked"), QVariant(false));
        QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));
        QVERIFY(!isShown(row, QStringLiteral("sessionStateLabel")));
        QCOMPARE(WindowFixture::part(row, QStringLiteral("sessionBusyIndicator"))->property("running"), QVariant(false));
        if (!title.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(dialog), WindowFixture::timeout);
            QCOMPARE(dialog->property("title").toString(), title);
            QVERIFY(m_fixture.clickDialogButton(dialog, QStringLiteral("OK")));
            QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(dialog), WindowFixture::timeout);
        }
        // Told again to the unchecked row, the end does nothing.
        const QString end = states.last() == QLatin1String("press") ? states.at(states.size() - 2) : states.last();
        controller->calls.clear();
        emit controller->sessionStateChanged(QStringLiteral("conn-1"), end, QStringLiteral("answer"));
        QVERIFY(m_fixture.settle());
        QVERIFY(!WindowFixture::isOpen(dialog));
        QCOMPARE(controller->calls.size(), 0);
        QCOMPARE(button(row)->property("text").toString(), QStringLiteral("Connect"));
        // Enabled again by the next computation.
        emit controller->activeSessionsChanged(0);
        QVERIFY(button(row)->isEnabled());
    }
}

void TestDeviceRow::stateReachesTheRowsOfBothLists()
{
    QObject *request = loadWithOnlineRow();
    QVERIFY(request);
    m_fixture.reportPairing(onlineDevice());
    // A second paired device with its own client and connection ids, which none of the signals
    // below name.
    m_fixture.reportPairing(Device{QStringLiteral("SN-2"), {}, {}, {}, {}, {}, QStringLiteral("client-2"),
                                   QStringLiteral("conn-2"), true});
    const QList<QObject *> paired = m_fixture.rows(pairings);
    QCOMPARE(paired.size(), 2);
    startSession(request, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();

    // client-1 names both the request row and the first paired row, so both show the in-progress
    // label; client-2's row does not.
    emit controller->clientHasActiveSession(QStringLiteral("client-1"), true);
    QVERIFY(isShown(request, QStringLiteral("sessionInProgressLabel")));
    QVERIFY(isShown(paired[0], QStringLiteral("sessionInProgressLabel")));
    QVERIFY(!isShown(paired[1], QStringLiteral("sessionInProgressLabel")));

    controller->calls.clear();
    // conn-1's state reaches the request row and the first paired row, with its message, and
    // leaves the conn-2 row's state empty.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("DISCONNECTED"), QStringLiteral("gone"));
    QCOMPARE(request->property("sessionState").toString(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(paired[0]->property("sessionState").toString(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(paired[0]->property("sessionMessage").toString(), QStringLiteral("gone"));
    QCOMPARE(paired[1]->property("sessionState").toString(), QString());
    // Only the checked button is unchecked and stops.
    QCOMPARE(controller->callsOf(QStringLiteral("stopSession")), QList<QVariantList>({{QStringLiteral("conn-1")}}));
    QCOMPARE(button(request)->property("checked"), QVariant(false));
    // A single dialog opens for the one state, although two rows received it.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QCOMPARE(m_fixture.object(QStringLiteral("messageDialog"))->property("title").toString(),
             QStringLiteral("Device Disconnected"));
}

void TestDeviceRow::destroyedCheckedRowEmitsNothing()
{
    // A QPointer becomes null when the row is deleted, which lets the test wait for that.
    QPointer<QObject> row = loadWithOnlineRow();
    QVERIFY(row);
    startSession(row, QStringLiteral("hi"));
    RecordingController *controller = m_fixture.controller();
    controller->calls.clear();

    emit controller->supportRequestRemoved(QStringLiteral("client-1"));
    // Deletion may come later than the signal, hence the retrying check.
    QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), WindowFixture::timeout);
    // The row was checked, yet its removal calls no controller slot, stopSession included.
    QCOMPARE(controller->slotNames(), QStringList());
    // Later states of that session find no row.
    emit controller->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("FINISHED"), QString());
    // A state for conn-1 after the row is gone opens no message.
    QVERIFY(!m_fixture.isOpen(QStringLiteral("messageDialog")));
}

void TestDeviceRow::exposesItsTexts_data()
{
    // Columns: when assistive technology starts listening, the device's session flag, the row's
    // own session state (empty for none), and the texts expected to be found.
    QTest::addColumn<Listening>("listening");
    QTest::addColumn<bool>("deviceBusy");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("shown");

    // The five label texts every row shows; session texts are added only when their part is
    // visible.
    const QStringList always{QStringLiteral("Serial#: SN-1"), QStringLiteral("Part#: PN-1"),
                             QStringLiteral("Quorel: Q-1"), QStringLiteral("Project: PR-1"),
                             QStringLiteral("OS: OS-1")};
    const QStringList sessionTexts{QStringLiteral("<SESSION IN PROGRESS>"), QStringLiteral("Session State: ACCEPTED")};
    QTest::newRow("no session") << Listening::beforeRows << false << QString() << always;
    QTest::newRow("a session on the device")
        << Listening::beforeRows << true << QString() << always + QStringList{QStringLiteral("<SESSION IN PROGRESS>")};
    QTest::newRow("own session pending")
        << Listening::beforeRows << false << QStringLiteral("PENDING")
        << always + QStringList{QStringLiteral("Session State: PENDING")};
    QTest::newRow("own session accepted")
        << Listening::beforeRows << true << QStringLiteral("ACCEPTED") << always + sessionTexts;
    QTest::newRow("turned on later, no session") << Listening::afterRows << false << QString() << always;
    QTest::newRow("turned on later, own session accepted")
        << Listening::afterRows << true << QStringLiteral("ACCEPTED") << always + sessionTexts;
    // Nobody listens: the texts carry no accessible attachment (their cost).
    QTest::newRow("never turned on") << Listening::never << true << QStringLiteral("ACCEPTED") << QStringList();
}

// Every text of the row reaches assistive technology with its text as its name,
// whether it listened before the row was made or began to afterwards.
void TestDeviceRow::exposesItsTexts()
{
    QFETCH(Listening, listening);
    QFETCH(bool, deviceBusy);
    QFETCH(QString, state);
    QFETCH(QStringList, shown);

    // Listening starts inside loadWithOnlineRow only for Listening::beforeRows.
    QObject *row = loadWithOnlineRow(listening == Listening::beforeRows);
    QVERIFY(row);
    RecordingController *controller = m_fixture.controller();
    emit controller->clientHasActiveSession(QStringLiteral("client-1"), deviceBusy);
    // An own session needs the dialog accepted first; its state then fills the state label.
    if (!state.isEmpty()) {
        startSession(row, QString());
        emit controller->sessionStateChanged(QStringLiteral("conn-1"), state, QString());
    }
    if (listening == Listening::afterRows)
        QAccessible::setActive(true);
    QVERIFY(m_fixture.settle());

    // From the window down, as a screen reader walks it.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_fixture.window());
    QVERIFY(window);
    QStringList found;
    // Only nodes whose item lies within this row are counted, though the walk begins at the
    // window.
    collectTexts(window, qobject_cast<QQuickItem *>(row), found);
    found.sort();
    // Both lists are sorted because the walk's order is not what is tested.
    shown.sort();
    QCOMPARE(found, shown);
}

void TestDeviceRow::noTextDrawnOverAnother_data()
{
    // Columns: the window width, the device field to change, and the text put into it.
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    const QString longText = QStringLiteral("Build 2027-03-04 for the eastern region fleet, with the notes of "
                                            "the field service attached at the end, and more after that");
    const struct {
        const char *name;
        const char *field;
        QString value;
    } texts[] = {
        {"two-line client version", "quorelVersion", QStringLiteral("2.8.1\nbeta channel")},
        {"three-line OS", "osVersion", QStringLiteral("Linux 5.15.71\nkernel 5.15.71-rt #1 SMP PREEMPT_RT\nx86_64")},
        {"three-line part number", "partNumber", QStringLiteral("PN-1\nrev B\nlot 7")},
        {"two-line message", "message", QStringLiteral("Printer jams\nsince Monday")},
        {"long serial", "serial", longText},
        {"long client version", "quorelVersion", longText},
        {"long OS", "osVersion", longText},
        {"long project version", "projectVersion", longText},
        {"CJK and emoji", "quorelVersion", QStringLiteral("设备版本 2.8.1 🚀 ✅")},
        {"CJK serial, emoji OS", "serial", QStringLiteral("序列号-0001 中文")},
    };
    // Every text is tried at both widths, twenty rows in all, so wrapping is checked in a narrow
    // and a wide row.
    for (const int width : {640, 1600}) {
        for (const auto &text : texts) {
            QTest::addRow("%s, %d px", text.name, width)
                << width << QString::fromLatin1(text.field) << text.value;
        }
    }
}

// Whatever the texts, each part of the row keeps a place of its own, inside the row.
void TestDeviceRow::noTextDrawnOverAnother()
{
    QFETCH(int, windowWidth);
    QFETCH(QString, field);
    QFETCH(QString, value);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    // Resized before the report, so the new text is laid out at this width.
    m_fixture.window()->resize(windowWidth, m_fixture.window()->height());
    const Device device = onlineDeviceWith(field, value);
    m_fixture.reportSupportRequest(device);
    // Everything the row can show at once.
    emit m_fixture.controller()->clientHasActiveSession(device.clientUUID, true);
    startSession(row, QString());
    // PENDING keeps the session going, so the state label stays shown with the spinner.
    emit m_fixture.controller()->sessionStateChanged(device.connectionUUID, QStringLiteral("PENDING"), QString());
    QVERIFY(m_fixture.settle());

    auto *rowItem = qobject_cast<QQuickItem *>(row);
    QList<std::pair<QString, QRectF>> parts{
        {QStringLiteral("title"), drawnRect(row->property("label").value<QQuickItem *>(), rowItem)}};
    for (const char *name : {"serialLabel", "partNumberLabel", "quorelVersionLabel", "projectVersionLabel",
                             "osVersionLabel", "sessionInProgressLabel", "clientOnlineCheckbox", "connectButton",
                             "sessionBusyIndicator", "sessionStateLabel"}) {
        QQuickItem *item = WindowFixture::part(row, QString::fromLatin1(name));
        // Each of these parts must be visible here; a missing one fails with its name.
        QVERIFY2(item && item->isVisible(), name);
        parts.append({QString::fromLatin1(name), drawnRect(item, rowItem)});
    }
    // Each part must lie within the row's height; only the vertical extent is checked against the
    // row.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto &[name, rect] = parts.at(i);
        QVERIFY2(rect.top() >= 0 && rect.bottom() <= rowItem->height(),
                 qPrintable(QStringLiteral("%1 outside the row's height").arg(name)));
        // Starting at i + 1 checks each pair once: the eleven parts give 55 pairs.
        for (qsizetype j = i + 1; j < parts.size(); ++j) {
            QVERIFY2(!rect.intersects(parts.at(j).second),
                     qPrintable(QStringLiteral("%1 drawn over %2").arg(name, parts.at(j).first)));
        }
    }
}

void TestDeviceRow::hoverLightensConnect_data()
{
    QTest::addColumn<QString>("palette");

    QTest::newRow("light") << QString();
    // A dark palette set through the window's QML, so the hover lightening is checked on a dark
    // panel as well.
    QTest::newRow("dark") << QStringLiteral("main.palette.window = '#353535'; main.palette.button = '#454545';"
                                            "main.palette.buttonText = 'white'; main.palette.windowText = 'white'");
}

// The mouse over Connect lightens its panel, as the style's button does.
void TestDeviceRow::hoverLightensConnect()
{
    QFETCH(QString, palette);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    if (!palette.isEmpty())
        m_fixture.evaluate(palette);
    QQuickItem *connectButton = button(row);
    QVERIFY(m_fixture.settle());
    // The panel's middle, beside the text.
    const QPointF spot = connectButton->mapToScene(QPointF(4, connectButton->height() / 2));
    // The grey level of that one pixel in a fresh grab of the window, read again on every call.
    const auto shade = [&] {
        return qGray(m_fixture.window()->grabWindow().pixel(spot.toPoint()));
    };
    // Moved to the window's corner, away from the button, to read the panel's shade without hover.
    QTest::mouseMove(m_fixture.window(), QPoint(1, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!connectButton->property("hovered").toBool(), WindowFixture::timeout);
    const int away = shade();

    QTest::mouseMove(m_fixture.window(), spot.toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(connectButton->property("hovered").toBool(), WindowFixture::timeout);
    // Retried until the hovered panel is lighter than the shade read away from it; the failure
    // message gives both levels.
    QTRY_VERIFY2_WITH_TIMEOUT(shade() > away, qPrintable(QStringLiteral("shade %1 away, %2 over it")
                                                              .arg(away).arg(shade())),
                              WindowFixture::timeout);
}

void TestDeviceRow::textsTakeTheControlsFont_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("bold");

    // The plain texts, and the check box and button whose texts are their own; none of them is
    // bold.
    for (const char *name : {"serialLabel", "partNumberLabel", "quorelVersionLabel", "projectVersionLabel",
                             "osVersionLabel", "sessionStateLabel", "clientOnlineCheckbox", "connectButton"})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
    // The in-progress label and the title are the only bold ones.
    QTest::newRow("sessionInProgressLabel") << QStringLiteral("sessionInProgressLabel") << true;
    QTest::newRow("title") << QString() << true;
}

void TestDeviceRow::textsTakeTheControlsFont()
{
    QFETCH(QString, part);
    QFETCH(bool, bold);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    // The texts shown only with a session, shown.
    emit m_fixture.controller()->clientHasActiveSession(QStringLiteral("client-1"), true);
    startSession(row, QString());
    // An empty part name stands for the title, read from the row's label property.
    QQuickItem *item = part.isEmpty() ? row->property("label").value<QQuickItem *>() : WindowFixture::part(row, part);
    QVERIFY(item);
    const QFont font = item->property("font").value<QFont>();
    // Family and point size must come from the settings file written in initTestCase, not from the
    // application's font.
    QCOMPARE(font.family(), controlsFontFamily);
    QCOMPARE(font.pointSize(), controlsFontPointSize);
    QCOMPARE(font.bold(), bold);
}

// Only where the disabled colours differ from the active ones does it show.
void TestDeviceRow::checkBoxBorderFromItsDisabledPalette()
{
    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    const QColor disabledWindow(QStringLiteral("#c08080"));
    // Only the disabled group's window colour is changed; the check box is disabled (see
    // showsItsDevice), so its border follows that group.
    m_fixture.evaluate(QStringLiteral("main.palette.disabled.window = '%1'").arg(disabledWindow.name()));
    QVERIFY(m_fixture.settle());
    auto *indicator = WindowFixture::part(row, QStringLiteral("clientOnlineCheckbox"))
                          ->property("indicator").value<QObject *>();
    QVERIFY(indicator);
    // The style's outline is the window colour darkened to 140 %; the check box lightens it by 10 %.
    QCOMPARE(QQmlProperty::read(indicator, QStringLiteral("border.color")).value<QColor>(),
             disabledWindow.darker(140).lighter(110));
}

void TestDeviceRow::textsReadOnTheListsWhite_data()
{
    // Columns: the window and text colour given to the palette, and its disabled counterpart; an
    // invalid colour leaves the default palette.
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("disabledText");

    // The default palette, then a dark theme's window, base and button
    // colours with the texts given.
    QTest::newRow("light") << QColor() << QColor();
    QTest::newRow("dark") << QColor(Qt::white) << QColor(0x7f, 0x7f, 0x7f);
    QTest::newRow("dark, disabled texts that read on white") << QColor(0xdd, 0xdd, 0xdd) << QColor(0x59, 0x59, 0x59);
    // Translucent colours are passed with their alpha, which HexArgb keeps when they are written
    // into the palette.
    QTest::newRow("dark, translucent texts") << QColor(255, 255, 255, 200) << QColor(255, 255, 255, 100);
    QTest::newRow("translucent dark texts") << QColor(0, 0, 0, 110) << QColor(0, 0, 0, 60);
    QTest::newRow("a grey just short of reading") << QColor(0x77, 0x77, 0x77) << QColor(0xb0, 0xb0, 0xb0);
    QTest::newRow("dark texts of its own") << QColor(0x30, 0x30, 0x50) << QColor(0xa0, 0xa0, 0xa0);
}

// Whatever the desktop's palette, the texts on the lists' white read at 4.5:1
// at least; a colour of the palette that already does is kept as it is. The
// texts drawn disabled keep a light palette's dimmed colour.
void TestDeviceRow::textsReadOnTheListsWhite()
{
    QFETCH(QColor, text);
    QFETCH(QColor, disabledText);

    QObject *row = loadWithOnlineRow();
    QVERIFY(row);
    // The window's palette object and its disabled group, read after the session so they hold what
    // the window ended up with.
    QObject *palette = m_fixture.window()->property("palette").value<QObject *>();
    QObject *disabledGroup = palette->property("disabled").value<QObject *>();
    if (text.isValid()) {
        // A dark desktop's palette, as the window receives it.
        m_fixture.evaluate(QStringLiteral("main.palette.window = '#353535'; main.palette.base = '#2a2a2a';"
                                          "main.palette.button = '#454545'; main.palette.windowText = '%1';"
                                          "main.palette.text = '%1'; main.palette.buttonText = '%1';"
                                          "main.palette.disabled.windowText = '%2'; main.palette.disabled.text = '%2'")
                               .arg(text.name(QColor::HexArgb), disabledText.name(QColor::HexArgb)));
    }
    // The texts shown only with a session, shown.
    emit m_fixture.controller()->clientHasActiveSession(QStringLiteral("client-1"), true);
    startSession(row, QString());
    emit m_fixture.controller()->sessionStateChanged(QStringLiteral("conn-1"), QStringLiteral("PENDING"), QString());
    QVERIFY(m_fixture.settle());

    const QColor given = palette->property("windowText").value<QColor>();
    const QColor givenDisabled = disabledGroup->property("windowText").value<QColor>();
    // Confirms the palette took the colours given, so the checks below rest on them.
    if (text.isValid()) {
        QCOMPARE(given, text);
        QCOMPARE(givenDisabled, disabledText);
    }
    // A light palette is one whose window text already reads on white at 4.5:1.
    const bool lightPalette = contrastWithWhite(given) >= 4.5;

    QList<std::pair<QString, QQuickItem *>> texts{{QStringLiteral("title"), row->property("label").value<QQuickItem *>()}};
    for (const char *name : {"serialLabel", "partNumberLabel", "quorelVersionLabel", "projectVersionLabel",
                             "osVersionLabel", "sessionInProgressLabel", "sessionStateLabel"})
        texts.append({QString::fromLatin1(name), WindowFixture::part(row, QString::fromLatin1(name))});
    // Not a text, but read beside one: the spinner's dots (made by a repeater,
    // so found as items, not as children).
    QList<QQuickItem *> parts{WindowFixture::part(row, QStringLiteral("sessionBusyIndicator"))};
    QQuickItem *dot = nullptr;
    // A breadth-first search: childItems are appended as the loop runs, and the bound re-reads the
    // list's size, so they are visited too; it stops at the first Rectangle.
    for (qsizetype i = 0; i < parts.size() && !dot; ++i) {
        if (parts.at(i)->inherits("QQuickRectangle"))
            dot = parts.at(i);
        parts.append(parts.at(i)->childItems());
    }
    QVERIFY(dot);
    texts.append({QStringLiteral("spinner"), dot});
    // The texts drawn disabled: the check box's content item and the label shown when no device is
    // paired.
    const QList<std::pair<QString, QQuickItem *>> disabledTexts{
        {QStringLiteral("Client Online"), WindowFixture::part(row, QStringLiteral("clientOnlineCheckbox"))
                                              ->property("contentItem").value<QQuickItem *>()},
        {QStringLiteral("empty-list label"), m_fixture.item(QStringLiteral("labelNoPairing"))}};

    for (const auto &[name, item] : texts + disabledTexts) {
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        const QColor used = item->property("color").value<QColor>();
        const qreal contrast = contrastWithWhite(used);
        const QString what = QStringLiteral("%1 drawn in %2 (%3:1)").arg(name, used.name(QColor::HexArgb)).arg(contrast, 0, 'f', 2);
        // A part counts as disabled by item identity, not by its name.
        const bool disabled = std::any_of(disabledTexts.begin(), disabledTexts.end(),
                                          [&](const auto &p_disabled) { return p_disabled.second == item; });
        const QColor own = disabled ? givenDisabled : given;
        // The palette's own colour is kept when it reads at 4.5:1, and a disabled text keeps its
        // dimmed colour under a light palette; e.g. with white text on the dark rows, the contrast
        // with white is 1, so the row must choose a colour reaching 4.5.
        if (contrastWithWhite(own) >= 4.5 || (disabled && lightPalette))
            QVERIFY2(used == own, qPrintable(what + QStringLiteral(", not the palette's ") + own.name(QColor::HexArgb)));
        else
            QVERIFY2(contrast >= 4.5, qPrintable(what));
    }
}

// Creates the application object and runs every private slot in declaration order, with each data
// row in turn.
QTEST_MAIN(TestDeviceRow)
#include "tst_devicerow.moc"
