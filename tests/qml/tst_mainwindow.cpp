/*
 * Tests for the QML main window. Each test loads the window through a WindowFixture, with or
 * without a stored support desk key, and drives it in two ways: it emits signals on the fixture's
 * RecordingController, and it simulates clicks, key presses and menu choices. It then checks item
 * properties and the calls the controller recorded. The fixture object is shared by all tests.
 * Each test must load first, and cleanup unloads the window after every test and fails the test if
 * the watched log collected any problems.
 */
#include "testenvironment.h"
#include "windowfixture.h"

#include <QColor>
#include <QImage>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTest>

#include <algorithm>
#include <utility>

// The main window: its contract with the controller, the desk key row, the
// desk details, the footer, the menus and the dialogs it owns.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test function, so folder isolation and log watching are in place
    // before any window is loaded.
    void initTestCase();
    // Runs after every test function and after each of its data rows, so every row starts from an
    // unloaded window.
    void cleanup();

    // Checks the window's identity and the exact ordered lists of its own properties and signals,
    // which the controller depends on.
    void rootDeclaresTheContractInOrder();
    void startsEmptyWithoutStoredKey();
    void storedKeyFillsTheFieldWithoutEmitting();
    void keyFieldEmitsOnEveryFinishedEdit();
    void typingDrivesCheckboxAndBusyIndicator();
    void validDeskShowsItsDetails();
    // Each row below runs deskDetailsMessage once, with its own load and cleanup.
    void deskDetailsMessage_data();
    void deskDetailsMessage();
    void deskNameKeepsToItsShare_data();
    void deskNameKeepsToItsShare();
    void invalidDeskEmptiesBothLists();
    void footerColour_data();
    void footerColour();
    void footerColourFollowsOnlyActiveSessionUpdates();
    void footerCountReadsInAnyPalette_data();
    void footerCountReadsInAnyPalette();
    void infoButtonShowsBuildDate();
    void messagesReplaceEachOther();
    void initialConnectFailure_data();
    void initialConnectFailure();
    void enterPassword_data();
    void enterPassword();
    void changePasswordEmptiesListsEvenWhenRefused();
    void changePasswordCancelEmptiesFields();
    void quitClosesTheWindow();

private:
    // Passes the stored key to the fixture; a null key means nothing is stored. Every caller
    // treats a non-empty result as a failed load and reports it through QVERIFY2.
    QString load(const QString &p_storedKey = QString()) { return m_fixture.load(p_storedKey); }
    // Adds one support request and one pairing, so each footer count goes from 0 to 1.
    void addDevices();
    // Reports a valid desk with the given session limit. The default of 2 gives a footer ending in
    // "/ 2".
    void validate(int p_parallelSessions = 2);

    // A single fixture reused by every test. load() fills it and cleanup() empties it, so no
    // window state crosses from one test to the next.
    WindowFixture m_fixture;
};

void TestMainWindow::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    WindowFixture::watchLog();
}

void TestMainWindow::cleanup()
{
    // Unloading before taking the problems lets anything logged during teardown reach the check
    // too.
    m_fixture.unload();
    const QStringList problems = WindowFixture::takeLogProblems();
    // The problems are joined with newlines so each one shows on its own line in the failure
    // message.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestMainWindow::addDevices()
{
    // Emitted signals reach the window, which is connected to this controller, so each emission
    // works like a report from the real backend.
    RecordingController *controller = m_fixture.controller();
    emit controller->supportRequestAdded(QStringLiteral("S1"), QStringLiteral("P1"), QStringLiteral("OS1"),
                                         QStringLiteral("Q1"), QStringLiteral("PR1"), QStringLiteral("help"),
                                         QStringLiteral("client-1"), QStringLiteral("conn-1"), true);
    // The pairing differs from the request in its last flag (false against true) and has no help
    // text.
    emit controller->pairingReceived(QStringLiteral("S2"), QStringLiteral("P2"), QStringLiteral("OS2"),
                                     QStringLiteral("Q2"), QStringLiteral("PR2"), QStringLiteral("client-2"),
                                     QStringLiteral("conn-2"), false);
}

void TestMainWindow::validate(int p_parallelSessions)
{
    // Uses the same fixed details every time; later tests read some of them back, such as the
    // customer number "C-77".
    emit m_fixture.controller()->deskDetailsChanged(QStringLiteral("Desk One"), QStringLiteral("+49 1"),
                                                    QStringLiteral("ACME"), QStringLiteral("C-77"),
                                                    QStringLiteral("desk@acme.test"), p_parallelSessions, true);
}

void TestMainWindow::rootDeclaresTheContractInOrder()
{
    // Load must succeed before the window can be inspected; every test begins with the same check.
    QVERIFY2(load().isEmpty(), "load failed");
    QQuickWindow *window = m_fixture.window();
    QCOMPARE(window->objectName(), QStringLiteral("Tervalo Main Window"));
    QCOMPARE(window->title(), QStringLiteral("Tervalo"));
    QCOMPARE(window->size(), QSize(1024, 768));

    const QMetaObject *meta = window->metaObject();
    QStringList properties;
    // Starting at propertyOffset skips the properties inherited from QQuickWindow, so only the
    // window's own properties are listed, in declaration order.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        properties.append(QString::fromLatin1(meta->property(i).name()));
    const QStringList expectedProperties{
        QStringLiteral("deskID"), QStringLiteral("name"), QStringLiteral("phoneNumber"),
        QStringLiteral("company"), QStringLiteral("customerNumber"), QStringLiteral("mail"),
        QStringLiteral("parallelSessions"), QStringLiteral("deskIsValid"),
        QStringLiteral("activeSupportSessions"), QStringLiteral("buildDate")};
    QCOMPARE(properties, expectedProperties);
    // Before any desk report the limit is 1 and the desk is invalid, which is why the footer
    // starts at "0 / 1".
    QCOMPARE(window->property("parallelSessions"), QVariant(1));
    QCOMPARE(window->property("deskIsValid"), QVariant(false));

    // The declared signals, without the properties' change signals.
    QList<int> notifiers;
    // notifySignalIndex returns -1 for a property without a change signal, and -1 never matches a
    // method index below, so such properties exclude nothing.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        notifiers.append(meta->property(i).notifySignalIndex());
    QStringList signalSignatures;
    // methodOffset restricts the loop to the window's own methods. After removing change signals,
    // what remains is the outgoing signals, compared in order.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && !notifiers.contains(i))
            signalSignatures.append(QString::fromLatin1(method.methodSignature()));
    }
    const QStringList expectedSignals{
        QStringLiteral("supportDeskKeyChanged(QString)"), QStringLiteral("updateClients()"),
        QStringLiteral("establishRemoteConnection(QString,QString)"), QStringLiteral("updatePairings()"),
        QStringLiteral("stopSession(QString)"), QStringLiteral("passwordEntered(QString)"),
        QStringLiteral("passwordChangeRequest(QString,QString)")};
    QCOMPARE(signalSignatures, expectedSignals);

    // Each function reachable under the exact signature the controller names.
    for (const char *signature : {"showMessage(QString,QString,QString)", "setStoredSupportDeskKey(QString)",
                                  "setDeskDetails(QString,QString,QString,QString,QString,int,bool)",
                                  "initialRequestFailed(QString)", "openInitialPasswordDialog()",
                                  "activeSessionsUpdated(int)",
                                  "addSupportRequest(QString,QString,QString,QString,QString,QString,QString,QString,bool)",
                                  "addPairing(QString,QString,QString,QString,QString,QString,QString,bool)",
                                  "removeSupportRequest(QString)", "removePairing(QString)",
                                  "updateSessionState(QString,QString,QString)",
                                  "updateClientSessionState(QString,bool)", "clearBothLists()",
                                  "filterRequests()", "filterPairings()"}) {
        QVERIFY2(meta->indexOfMethod(signature) >= 0, signature);
    }
}

// With no stored key, the key field is empty and the check box and busy indicator are idle. The
// lists stay disabled and the controller sees no call at all.
void TestMainWindow::startsEmptyWithoutStoredKey()
{
    QVERIFY2(load().isEmpty(), "load failed");
    QQuickItem *key = m_fixture.item(QStringLiteral("keyTextInput"));
    QVERIFY(key);
    QCOMPARE(key->property("text").toString(), QString());
    QCOMPARE(key->property("placeholderText").toString(),
             QStringLiteral("<Enter Support Deks Key and press Enter>"));
    // The placeholder is drawn in gray, and the typed key is shown bold.
    QCOMPARE(key->property("placeholderTextColor").value<QColor>(), QColor(QStringLiteral("gray")));
    QVERIFY(key->property("font").value<QFont>().bold());

    QQuickItem *checkbox = m_fixture.item(QStringLiteral("deskValidCheckbox"));
    QVERIFY(checkbox->isVisible());
    // The check box is visible but disabled. It only displays state and cannot be toggled by the
    // user.
    QVERIFY(!checkbox->isEnabled());
    QCOMPARE(checkbox->property("checked"), QVariant(false));
    QCOMPARE(checkbox->property("text").toString(), QString());
    QQuickItem *busy = m_fixture.item(QStringLiteral("connectBusyIndicator"));
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->property("running"), QVariant(false));

    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 0"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 0"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerActiveSessions")), QStringLiteral("Active sessions: 0 / 1"));
    // The filter and pairing list stay disabled until a desk is reported valid.
    QVERIFY(!m_fixture.item(QStringLiteral("requestFilter"))->isEnabled());
    QVERIFY(!m_fixture.item(QStringLiteral("deviceListPairings"))->isEnabled());
    QCOMPARE(m_fixture.controller()->calls.size(), 0);
}

// A stored key is shown and marks the desk as connecting, but it is not a user edit, so the
// controller receives nothing.
void TestMainWindow::storedKeyFillsTheFieldWithoutEmitting()
{
    QVERIFY2(load(QStringLiteral("KEY-42")).isEmpty(), "load failed");
    QCOMPARE(m_fixture.text(QStringLiteral("keyTextInput")), QStringLiteral("KEY-42"));
    // The key is mirrored into the window's deskID property as well as into the field.
    QCOMPARE(m_fixture.window()->property("deskID").toString(), QStringLiteral("KEY-42"));
    QCOMPARE(m_fixture.text(QStringLiteral("deskValidCheckbox")), QStringLiteral("(connecting...)"));
    QCOMPARE(m_fixture.item(QStringLiteral("connectBusyIndicator"))->property("running"), QVariant(true));
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());

    // A later empty key clears the field, still without an emission.
    QMetaObject::invokeMethod(m_fixture.window(), "setStoredSupportDeskKey", Q_ARG(QString, QString()));
    QCOMPARE(m_fixture.text(QStringLiteral("keyTextInput")), QString());
    QCOMPARE(m_fixture.text(QStringLiteral("deskValidCheckbox")), QString());
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());
}

// Each finished edit emits the key, even when the text is the same as before; typing alone emits
// nothing.
void TestMainWindow::keyFieldEmitsOnEveryFinishedEdit()
{
    QVERIFY2(load().isEmpty(), "load failed");
    RecordingController *controller = m_fixture.controller();
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("keyTextInput"))));

    // Enter in the empty field emits the empty key.
    m_fixture.press(Qt::Key_Return);
    // The controller records the emission under supportDeskKeyChangedByUser; the argument list
    // holds one null string.
    QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")),
             QList<QVariantList>({{QString()}}));

    m_fixture.type(QStringLiteral("abc-123"));
    // Typing "abc-123" adds no call, so the count is still the 1 from the first Return.
    QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")).size(), 1);
    m_fixture.press(Qt::Key_Enter);
    // Key_Enter (the keypad key) finishes the edit the same way Key_Return does.
    QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")).last(),
             QVariantList({QStringLiteral("abc-123")}));

    // Leaving the field finishes the edit again, with the unchanged text.
    m_fixture.press(Qt::Key_Tab);
    // Three calls in total: the empty Return, the Enter, and the Tab that moved focus away, each
    // carrying the text as it was at that moment.
    QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")),
             QList<QVariantList>({{QString()}, {QStringLiteral("abc-123")}, {QStringLiteral("abc-123")}}));
    QVERIFY(!m_fixture.item(QStringLiteral("keyTextInput"))->hasActiveFocus());
}

// The check box text follows the field while typing, before any Enter. "(connecting...)" appears
// whenever there is text and clears when the field is empty again.
void TestMainWindow::typingDrivesCheckboxAndBusyIndicator()
{
    QVERIFY2(load().isEmpty(), "load failed");
    QQuickItem *busy = m_fixture.item(QStringLiteral("connectBusyIndicator"));
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("keyTextInput"))));
    m_fixture.type(QStringLiteral("k"));
    QCOMPARE(m_fixture.text(QStringLiteral("deskValidCheckbox")), QStringLiteral("(connecting...)"));
    QCOMPARE(busy->property("running"), QVariant(true));
    // Typing alone sends nothing to the controller, even though the display changes.
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());

    m_fixture.press(Qt::Key_Backspace);
    QCOMPARE(m_fixture.text(QStringLiteral("deskValidCheckbox")), QString());
    QCOMPARE(busy->property("running"), QVariant(false));

    // An invalid desk report keeps "connecting" for as long as there is a key.
    m_fixture.type(QStringLiteral("key"));
    m_fixture.press(Qt::Key_Return);
    // A report with the valid flag false and limit 1; the check box must not fall back to empty
    // while the key field still holds "key".
    emit m_fixture.controller()->deskDetailsChanged(QString(), QString(), QString(), QString(), QString(), 1, false);
    QCOMPARE(m_fixture.text(QStringLiteral("deskValidCheckbox")), QStringLiteral("(connecting...)"));
    QCOMPARE(busy->property("running"), QVariant(true));
}

// A valid report with limit 3 checks the box, stops the busy indicator, names the desk, raises the
// footer limit and enables the lists.
void TestMainWindow::validDeskShowsItsDetails()
{
    QVERIFY2(load(QStringLiteral("KEY")).isEmpty(), "load failed");
    validate(3);
    QQuickItem *checkbox = m_fixture.item(QStringLiteral("deskValidCheckbox"));
    QCOMPARE(checkbox->property("checked"), QVariant(true));
    QCOMPARE(checkbox->property("text").toString(), QStringLiteral("(validated)"));
    QCOMPARE(m_fixture.item(QStringLiteral("connectBusyIndicator"))->property("running"), QVariant(false));
    QCOMPARE(m_fixture.text(QStringLiteral("deskName")), QStringLiteral("Desk One"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerActiveSessions")), QStringLiteral("Active sessions: 0 / 3"));
    QVERIFY(m_fixture.item(QStringLiteral("requestFilter"))->isEnabled());
    QVERIFY(m_fixture.item(QStringLiteral("deviceList"))->isEnabled());
    QVERIFY(m_fixture.item(QStringLiteral("pairAutoRefreshCheckbox"))->isEnabled());
    // The details also reach the window's own properties, which the root contract lists.
    QCOMPARE(m_fixture.window()->property("customerNumber").toString(), QStringLiteral("C-77"));
}

void TestMainWindow::deskDetailsMessage_data()
{
    QTest::addColumn<QString>("storedKey");
    QTest::addColumn<QString>("deskName");

    // Three cases: a stored key, no stored key (an empty Key line), and an empty desk name, where
    // the button shows no text but still opens the dialog.
    QTest::newRow("stored key") << QStringLiteral("STORED") << QStringLiteral("Desk One");
    QTest::newRow("no stored key") << QString() << QStringLiteral("Desk One");
    QTest::newRow("empty desk name") << QStringLiteral("STORED") << QString();
}

// The desk name button opens a dialog listing the details. The Key line shows the key the window
// was loaded with, never a key typed afterwards.
void TestMainWindow::deskDetailsMessage()
{
    QFETCH(QString, storedKey);
    QFETCH(QString, deskName);

    QVERIFY2(load(storedKey).isEmpty(), "load failed");
    // Limit 4 is chosen so the last dialog line reads "Max. parallel sessions: \t4".
    emit m_fixture.controller()->deskDetailsChanged(deskName, QStringLiteral("+49 1"), QStringLiteral("ACME"),
                                                    QStringLiteral("C-77"), QStringLiteral("desk@acme.test"),
                                                    4, true);
    // A key typed later is not the one the details name.
    QQuickItem *key = m_fixture.item(QStringLiteral("keyTextInput"));
    QVERIFY(m_fixture.click(key));
    m_fixture.type(QStringLiteral("TYPED"));
    m_fixture.press(Qt::Key_Return);

    QQuickItem *button = m_fixture.item(QStringLiteral("deskName"));
    QCOMPARE(button->property("text").toString(), deskName);
    QVERIFY(m_fixture.click(button));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);

    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Desk Details"));
    QCOMPARE(dialog->property("text").toString(),
             QStringLiteral("Key: \t") + storedKey + QStringLiteral("\nName: \t") + deskName
                 + QStringLiteral("\nPhone: \t+49 1\nCompany: \tACME\nMail: \tdesk@acme.test\n"
                                  "Max. parallel sessions: \t4\n"));
    // With no detailed text the details item stays hidden, and the dialog offers only OK.
    QCOMPARE(dialog->property("detailedText").toString(), QString());
    QVERIFY(!m_fixture.item(QStringLiteral("messageDetails"))->isVisible());
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList{QStringLiteral("OK")});
}

void TestMainWindow::deskNameKeepsToItsShare_data()
{
    QTest::addColumn<QString>("deskName");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("elided");

    // The phrase "Northwind Field Service " is 24 characters, so 13 repeats reach 312 characters
    // and truncation cuts it to exactly 300, ending mid-phrase.
    QString words;
    while (words.size() < 300)
        words += QStringLiteral("Northwind Field Service ");
    words.truncate(300);
    // A single 300-character word gives the layout no break point, which tests eliding without
    // word wrapping.
    const QString oneWord(300, QLatin1Char('W'));
    QTest::newRow("short") << QStringLiteral("Desk One") << 1024 << false;
    // A short name still fits at 640 pixels wide, so nothing is elided there.
    QTest::newRow("short, narrow window") << QStringLiteral("Northwind Field Service") << 640 << false;
    QTest::newRow("300 characters") << words << 1024 << true;
    QTest::newRow("300 characters, narrow window") << words << 640 << true;
    QTest::newRow("300 characters, wide window") << words << 1920 << true;
    QTest::newRow("one word of 300 characters") << oneWord << 1024 << true;
}

// However long the desk's name, the button shows what fits of it and leaves
// the key field room to use and the check box inside the window; the name
// stays whole where it is read.
void TestMainWindow::deskNameKeepsToItsShare()
{
    // Each row sets a name, a window width and whether the shown name must be elided.
    QFETCH(QString, deskName);
    QFETCH(int, windowWidth);
    QFETCH(bool, elided);

    // A key of realistic length, so the 150-pixel minimum below is tested against real text.
    QVERIFY2(load(QStringLiteral("TVL-7Q2M-9XK4")).isEmpty(), "load failed");
    // The resize happens before the desk report, so the row is laid out once at the target width;
    // settle() must succeed before any geometry is read.
    m_fixture.window()->resize(windowWidth, m_fixture.window()->height());
    emit m_fixture.controller()->deskDetailsChanged(deskName, QStringLiteral("+49 1"), QStringLiteral("ACME"),
                                                    QStringLiteral("C-77"), QStringLiteral("desk@acme.test"), 2, true);
    QVERIFY(m_fixture.settle());

    QQuickItem *button = m_fixture.item(QStringLiteral("deskName"));
    // The button's contentItem is the text item actually drawn; its truncated flag shows whether
    // eliding happened.
    auto *shown = button->property("contentItem").value<QQuickItem *>();
    QQuickItem *key = m_fixture.item(QStringLiteral("keyTextInput"));
    QQuickItem *checkbox = m_fixture.item(QStringLiteral("deskValidCheckbox"));
    QCOMPARE(checkbox->property("text").toString(), QStringLiteral("(validated)"));
    // Items in different parents are compared in scene coordinates so their edges line up.
    const auto sceneRect = [](QQuickItem *p_item) {
        return p_item->mapRectToScene(QRectF(0, 0, p_item->width(), p_item->height()));
    };
    // The key is shown whole, and the parts of the row follow each other inside the window.
    QVERIFY2(key->width() >= 150, qPrintable(QString::number(key->width())));
    // The key's text must fit inside its field; a long desk name must not squeeze the field below
    // its content.
    QVERIFY(key->property("contentWidth").toReal() <= key->width());
    // Key, name button and check box must follow left to right without overlapping.
    QVERIFY(sceneRect(key).right() <= sceneRect(button).left());
    QVERIFY(sceneRect(button).right() <= sceneRect(checkbox).left());
    QVERIFY2(sceneRect(checkbox).right() <= windowWidth,
             qPrintable(QStringLiteral("the check box ends at %1").arg(sceneRect(checkbox).right())));
    QCOMPARE(shown->property("truncated").toBool(), elided);
    // When nothing is elided, the button gets at least its implicit width and shows the name
    // whole.
    if (!elided)
        QVERIFY(button->width() >= button->implicitWidth());

    // The accessible name and the dialog always carry the full name, however much of it the button
    // shows.
    QCOMPARE(m_fixture.evaluate(QStringLiteral("deskName.Accessible.name")).toString(), deskName);
    QVERIFY(m_fixture.click(button));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.object(QStringLiteral("messageDialog"))->property("text").toString()
                .contains(QStringLiteral("\nName: \t") + deskName + QStringLiteral("\n")));
}

// A report of an invalid desk empties both device lists, disables them and shows their empty
// labels. It keeps the key and the active session count.
void TestMainWindow::invalidDeskEmptiesBothLists()
{
    QVERIFY2(load(QStringLiteral("KEY")).isEmpty(), "load failed");
    validate();
    addDevices();
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 1"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 1"));

    // The session count is set to 1 first, so the check further down can show that the invalid
    // report leaves it alone.
    emit m_fixture.controller()->activeSessionsChanged(1);
    emit m_fixture.controller()->deskDetailsChanged(QString(), QString(), QString(), QString(), QString(), 1, false);
    // Both counts drop from 1 to 0 on the same report.
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 0"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 0"));
    QVERIFY(m_fixture.item(QStringLiteral("labelNoSupportRequests"))->isVisible());
    QVERIFY(m_fixture.item(QStringLiteral("labelNoPairing"))->isVisible());
    QVERIFY(!m_fixture.item(QStringLiteral("deviceList"))->isEnabled());
    // The session count is not the desk's to reset.
    QCOMPARE(m_fixture.text(QStringLiteral("footerActiveSessions")), QStringLiteral("Active sessions: 1 / 1"));

    // Again, with both lists already empty.
    emit m_fixture.controller()->deskDetailsChanged(QString(), QString(), QString(), QString(), QString(), 1, false);
    QCOMPARE(m_fixture.rows(QStringLiteral("deviceListLayout")).size(), 0);
    // An invalid report does not clear the key; deskID is still the stored "KEY".
    QCOMPARE(m_fixture.window()->property("deskID").toString(), QStringLiteral("KEY"));
}

void TestMainWindow::footerColour_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("colour");

    // The count is red from the limit upward: 2 of 2 and 3 of 2 are red, while 1 of 2 and 0 of 1
    // are black.
    QTest::newRow("at the limit") << 2 << 2 << QStringLiteral("red");
    QTest::newRow("below the limit") << 1 << 2 << QStringLiteral("black");
    QTest::newRow("above the limit") << 3 << 2 << QStringLiteral("red");
    QTest::newRow("none of one") << 0 << 1 << QStringLiteral("black");
}

// The footer text is built as "Active sessions: active / limit", and its colour depends on how the
// two compare.
void TestMainWindow::footerColour()
{
    QFETCH(int, active);
    QFETCH(int, limit);
    QFETCH(QString, colour);

    QVERIFY2(load().isEmpty(), "load failed");
    // The limit must be set before the count, since the colour is chosen when the count arrives.
    validate(limit);
    emit m_fixture.controller()->activeSessionsChanged(active);
    QObject *label = m_fixture.object(QStringLiteral("footerActiveSessions"));
    QCOMPARE(label->property("text").toString(), QStringLiteral("Active sessions: %1 / %2").arg(active).arg(limit));
    QCOMPARE(label->property("color").value<QColor>(), QColor(colour));
}

// The colour is only recomputed when a new session count arrives, not when the limit changes.
void TestMainWindow::footerColourFollowsOnlyActiveSessionUpdates()
{
    QVERIFY2(load().isEmpty(), "load failed");
    QObject *label = m_fixture.object(QStringLiteral("footerActiveSessions"));
    // Before any count arrives the label keeps the style's default colour, which must not already
    // be red.
    const QColor styleDefault = label->property("color").value<QColor>();
    QVERIFY(styleDefault != QColor(QStringLiteral("red")));

    validate(2);
    emit m_fixture.controller()->activeSessionsChanged(1);
    QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("black")));

    // A lower limit shows at once in the text but recolours only with the next count.
    validate(1);
    QCOMPARE(label->property("text").toString(), QStringLiteral("Active sessions: 1 / 1"));
    QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("black")));
    emit m_fixture.controller()->activeSessionsChanged(1);
    QCOMPARE(label->property("color").value<QColor>(), QColor(QStringLiteral("red")));
}

void TestMainWindow::footerCountReadsInAnyPalette_data()
{
    // Each row gives JavaScript that sets the window palette; an empty string keeps the default
    // palette.
    QTest::addColumn<QString>("palette");
    // What the count must reach on the bar below the limit and at it.
    QTest::addColumn<qreal>("usualBound");
    QTest::addColumn<qreal>("limitBound");

    // In the light palette the red shown at the limit only needs a ratio of 3.0, while the usual
    // black needs 4.5; the dark and high-contrast palettes require 4.5 for both.
    QTest::newRow("light") << QString() << 4.5 << 3.0;
    QTest::newRow("dark") << QStringLiteral("main.palette.window = '#353535'; main.palette.windowText = 'white';"
                                            "main.palette.button = '#454545'; main.palette.buttonText = 'white'")
                          << 4.5 << 4.5;
    QTest::newRow("high contrast") << QStringLiteral("main.palette.window = 'black'; main.palette.windowText = 'white';"
                                                     "main.palette.button = 'black'; main.palette.buttonText = 'white'")
                                   << 4.5 << 4.5;
}

// The count, as drawn on the bar beside it, reads below the limit and at it,
// and the limit stands apart from the usual colour.
void TestMainWindow::footerCountReadsInAnyPalette()
{
    QFETCH(QString, palette);
    QFETCH(qreal, usualBound);
    QFETCH(qreal, limitBound);

    QVERIFY2(load().isEmpty(), "load failed");
    // The palette script runs before the desk report, so the label is drawn in that palette from
    // the start.
    if (!palette.isEmpty())
        m_fixture.evaluate(palette);
    validate(2);
    QQuickItem *label = m_fixture.item(QStringLiteral("footerActiveSessions"));
    // The label's colour and its worst contrast with the bar beside it, across the label's height.
    const auto drawn = [&]() -> std::pair<QColor, qreal> {
        // The colour is read from the label itself, and the background is sampled from a grab of
        // the rendered window, so each call must follow settle().
        const QColor colour = label->property("color").value<QColor>();
        const QImage window = m_fixture.window()->grabWindow();
        const QRectF where = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
        // The worst ratio starts at 21 and takes the minimum over the sampled rows. For example, a
        // label spanning scene rows 740.2 to 760.8 samples rows 741 to 759; a label too short to
        // cover one whole row keeps 21.
        qreal worst = 21;
        for (int y = qCeil(where.top()); y < qFloor(where.bottom()); ++y)
            worst = std::min(worst, WindowFixture::contrast(colour, window.pixelColor(qRound(where.right()) + 20, y)));
        return {colour, worst};
    };
    const auto verdict = [](const std::pair<QColor, qreal> &p_drawn, qreal p_bound) {
        // Builds the failure message, such as "#000000 on the bar at 4.21:1, short of 4.5:1", with
        // the measured ratio to two places and the bound to one.
        return QStringLiteral("%1 on the bar at %2:1, short of %3:1")
            .arg(p_drawn.first.name()).arg(p_drawn.second, 0, 'f', 2).arg(p_bound, 0, 'f', 1);
    };

    // Count 1 against limit 2 is the usual, below-limit state.
    emit m_fixture.controller()->activeSessionsChanged(1);
    QVERIFY(m_fixture.settle());
    const auto usual = drawn();
    QVERIFY2(usual.second >= usualBound, qPrintable(verdict(usual, usualBound)));
    // Count 2 against limit 2 is the at-limit state.
    emit m_fixture.controller()->activeSessionsChanged(2);
    QVERIFY(m_fixture.settle());
    const auto atLimit = drawn();
    QVERIFY2(atLimit.second >= limitBound, qPrintable(verdict(atLimit, limitBound)));
    // Whatever the palette, the limit colour must differ from the usual one.
    QVERIFY(atLimit.first != usual.first);
    // Only the default palette fixes the exact colours, black and red.
    if (palette.isEmpty()) {
        QCOMPARE(usual.first, QColor(QStringLiteral("black")));
        QCOMPARE(atLimit.first, QColor(QStringLiteral("red")));
    }
}

// The info button is a single glyph at 16 pixels, square in shape, and opens the message dialog
// with the build date.
void TestMainWindow::infoButtonShowsBuildDate()
{
    QVERIFY2(load().isEmpty(), "load failed");
    QQuickItem *info = m_fixture.item(QStringLiteral("infoButton"));
    // The text is built from one UCS-4 code point, which QString stores as a surrogate pair.
    QCOMPARE(info->property("text").toString(), QString::fromUcs4(U"\U0001F6C8"));
    QCOMPARE(info->property("font").value<QFont>().pixelSize(), 16);
    QVERIFY(m_fixture.click(info));
    // Width equals implicit height, so the button is square.
    QCOMPARE(info->width(), info->implicitHeight());

    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Info"));
    // The text must match the fixture's build date exactly, with no detailed text.
    QCOMPARE(dialog->property("text").toString(), QStringLiteral("Build Date: ") + WindowFixture::buildDate);
    QCOMPARE(dialog->property("detailedText").toString(), QString());
}

// Two messages sent before the dialog has opened leave only the second showing.
void TestMainWindow::messagesReplaceEachOther()
{
    QVERIFY2(load().isEmpty(), "load failed");
    RecordingController *controller = m_fixture.controller();
    emit controller->showMessage(QStringLiteral("First"), QStringLiteral("one"), QStringLiteral("d1"));
    emit controller->showMessage(QStringLiteral("Request Pairings"), QStringLiteral("two"), QStringLiteral("d2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);

    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Request Pairings"));
    QCOMPARE(m_fixture.text(QStringLiteral("messageText")), QStringLiteral("two"));
    // Non-empty details are shown with a "Details: \n" prefix and make the details item visible.
    QCOMPARE(m_fixture.text(QStringLiteral("messageDetails")), QStringLiteral("Details: \nd2"));
    QVERIFY(m_fixture.item(QStringLiteral("messageDetails"))->isVisible());

    // One Ok closes it and empties it.
    QVERIFY(m_fixture.clickDialogButton(QStringLiteral("messageDialog"), QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QCOMPARE(dialog->property("title").toString(), QString());
    QCOMPARE(dialog->property("text").toString(), QString());
    QCOMPARE(dialog->property("detailedText").toString(), QString());
}

void TestMainWindow::initialConnectFailure_data()
{
    QTest::addColumn<QString>("answer");

    // Three ways to answer: the two buttons, and Escape, which must behave like No.
    QTest::newRow("yes") << QStringLiteral("Yes");
    QTest::newRow("no") << QStringLiteral("No");
    QTest::newRow("escape") << QStringLiteral("Escape");
}

// The failure dialog offers to retry. Yes retries with the key the window was loaded with, while
// No or Escape hides the connect state until the key is next confirmed.
void TestMainWindow::initialConnectFailure()
{
    QFETCH(QString, answer);

    QVERIFY2(load(QStringLiteral("STORED")).isEmpty(), "load failed");
    RecordingController *controller = m_fixture.controller();
    QQuickItem *key = m_fixture.item(QStringLiteral("keyTextInput"));
    QVERIFY(m_fixture.click(key));
    // The cursor moves to the end, so the field holds "STORED-TYPED" when Return is pressed.
    m_fixture.press(Qt::Key_End);
    m_fixture.type(QStringLiteral("-TYPED"));
    m_fixture.press(Qt::Key_Return);

    emit controller->initialConnectionFailed(QStringLiteral("Host unreachable"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("initialConnectFailureDialog")),
                             WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("initialConnectFailureDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Initial connection failed"));
    QCOMPARE(dialog->property("text").toString(),
             QStringLiteral("Failed to connect to server. Is the entered key correct? Try again with same key?"));
    // The failure reason is shown as the dialog's detailed text.
    QCOMPARE(dialog->property("detailedText").toString(), QStringLiteral("Host unreachable"));
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList({QStringLiteral("No"), QStringLiteral("Yes")}));

    // Clearing the recorded calls drops the Return above, so only calls caused by the answer
    // remain.
    controller->calls.clear();
    if (answer == QLatin1String("Escape"))
        m_fixture.press(Qt::Key_Escape);
    else
        QVERIFY(m_fixture.clickDialogButton(QStringLiteral("initialConnectFailureDialog"), answer));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("initialConnectFailureDialog")),
                             WindowFixture::timeout);

    QQuickItem *checkbox = m_fixture.item(QStringLiteral("deskValidCheckbox"));
    QQuickItem *busy = m_fixture.item(QStringLiteral("connectBusyIndicator"));
    // Yes sends "STORED", not "STORED-TYPED", and keeps the check box and busy indicator visible.
    if (answer == QLatin1String("Yes")) {
        // Asks again with the key restored at start-up, not the typed one.
        QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")),
                 QList<QVariantList>({{QStringLiteral("STORED")}}));
        QVERIFY(checkbox->isVisible());
        QVERIFY(busy->isVisible());
        return;
    }
    // No and Escape send nothing, mark the desk invalid and hide both indicators.
    QCOMPARE(controller->callsOf(QStringLiteral("supportDeskKeyChangedByUser")), QList<QVariantList>());
    QCOMPARE(m_fixture.window()->property("deskIsValid"), QVariant(false));
    QVERIFY(!checkbox->isVisible());
    QVERIFY(!busy->isVisible());

    // The next finished edit of the key brings both back.
    QVERIFY(m_fixture.click(key));
    // Return on the unchanged field is enough to show both again, with the indicator running.
    m_fixture.press(Qt::Key_Return);
    QVERIFY(checkbox->isVisible());
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->property("running"), QVariant(true));
}

void TestMainWindow::enterPassword_data()
{
    QTest::addColumn<bool>("fromController");
    QTest::addColumn<bool>("accept");

    // The dialog can be opened from the menu or by the controller's request; accepting sends the
    // password, and cancelling sends nothing.
    QTest::newRow("menu, Enter") << false << true;
    QTest::newRow("menu, Cancel") << false << false;
    QTest::newRow("controller asks, Enter") << true << true;
}

void TestMainWindow::enterPassword()
{
    QFETCH(bool, fromController);
    QFETCH(bool, accept);

    QVERIFY2(load().isEmpty(), "load failed");
    RecordingController *controller = m_fixture.controller();
    if (fromController)
        emit controller->requestPasswordFromUser();
    else
        QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Enter Password")));
    // The dialog opens asynchronously, so the test waits up to the fixture's timeout.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("enterPasswordDialog")), WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("enterPasswordDialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Enter Password"));
    // The password field must have focus on opening, so the user can type straight away.
    QVERIFY(WindowFixture::part(dialog, QStringLiteral("passwordField"))->hasActiveFocus());

    m_fixture.type(QStringLiteral("s3cret"));
    // Return in the field accepts without clicking a button.
    if (accept)
        m_fixture.press(Qt::Key_Return);
    else
        QVERIFY(m_fixture.clickDialogButton(QStringLiteral("enterPasswordDialog"), QStringLiteral("Cancel")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("enterPasswordDialog")), WindowFixture::timeout);

    // passwordEntered is recorded only on accept, carrying "s3cret".
    QCOMPARE(controller->callsOf(QStringLiteral("passwordEntered")),
             accept ? QList<QVariantList>({{QStringLiteral("s3cret")}}) : QList<QVariantList>());
    // The password property is emptied whether the dialog was accepted or cancelled.
    QCOMPARE(dialog->property("password").toString(), QString());

    // Opened again, it is empty and offers Cancel alone.
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Enter Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("enterPasswordDialog")), WindowFixture::timeout);
    // Reopened with an empty field, the dialog lists only Cancel.
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList{QStringLiteral("Cancel")});
}

// Submitting a password change empties both lists, even when the controller refuses the change
// while it is still handling the request.
void TestMainWindow::changePasswordEmptiesListsEvenWhenRefused()
{
    QVERIFY2(load(QStringLiteral("KEY")).isEmpty(), "load failed");
    validate();
    addDevices();
    RecordingController *controller = m_fixture.controller();
    // The controller refuses inside the emission, before the window goes on.
    controller->onCall = [controller](const RecordingController::Call &p_call) {
        if (p_call.slot == QLatin1String("changePassword"))
            emit controller->showMessage(QStringLiteral("Change Password"), QStringLiteral("Old password wrong"),
                                         QString());
    };

    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Change Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("changePasswordDialog"));
    QVERIFY(WindowFixture::part(dialog, QStringLiteral("oldPasswordField"))->hasActiveFocus());
    m_fixture.type(QStringLiteral("old"));
    // Tab moves through the old password, new password and repeat fields in that order.
    m_fixture.press(Qt::Key_Tab);
    m_fixture.type(QStringLiteral("new"));
    m_fixture.press(Qt::Key_Tab);
    m_fixture.type(QStringLiteral("new"));
    QVERIFY(m_fixture.clickDialogButton(QStringLiteral("changePasswordDialog"), QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);

    // The controller receives the old and new passwords once; the repeat field is not sent.
    QCOMPARE(controller->callsOf(QStringLiteral("changePassword")),
             QList<QVariantList>({{QStringLiteral("old"), QStringLiteral("new")}}));
    // The refusal message is open, yet both counts have still dropped to 0 and all three fields
    // are empty.
    QVERIFY(m_fixture.isOpen(QStringLiteral("messageDialog")));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 0"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 0"));
    QCOMPARE(dialog->property("oldPassword").toString(), QString());
    QCOMPARE(dialog->property("newPassword").toString(), QString());
    QCOMPARE(dialog->property("newPasswordRepeat").toString(), QString());
}

// Escape cancels the change without a call and empties the fields. The dialog works even without a
// valid desk.
void TestMainWindow::changePasswordCancelEmptiesFields()
{
    QVERIFY2(load().isEmpty(), "load failed");
    // Usable while no desk is valid.
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Change Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("changePasswordDialog"));
    m_fixture.type(QStringLiteral("old"));
    m_fixture.press(Qt::Key_Tab);
    m_fixture.type(QStringLiteral("new"));
    // Escape is pressed while the repeat field is still empty.
    m_fixture.press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);

    QCOMPARE(m_fixture.controller()->callsOf(QStringLiteral("changePassword")), QList<QVariantList>());
    QCOMPARE(dialog->property("oldPassword").toString(), QString());
    QCOMPARE(dialog->property("newPassword").toString(), QString());

    // Opened again, the old-password field has the focus once more.
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Change Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);
    // Reopening puts focus back in the old-password field and offers only Cancel.
    QVERIFY(WindowFixture::part(dialog, QStringLiteral("oldPasswordField"))->hasActiveFocus());
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList{QStringLiteral("Cancel")});
}

// File, then Quit, must hide the window within the fixture's timeout.
void TestMainWindow::quitClosesTheWindow()
{
    QVERIFY2(load().isEmpty(), "load failed");
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("File"), QStringLiteral("Quit")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.window()->isVisible(), WindowFixture::timeout);
}

// QTEST_MAIN supplies main(), which creates the application and runs each private slot as a test.
// The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
