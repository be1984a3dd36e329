/*
 * Drives the application window's QML dialogs through a WindowFixture, checking their shared size,
 * placement and focus, the rule for when password dialogs show OK, and how the message dialog
 * follows changes to its texts. Each test function loads the window itself, finds dialogs and
 * their parts by object name, types or presses keys through the fixture, and reads the QML
 * properties back. initTestCase runs once to isolate user folders and start watching the log.
 * cleanup runs after every test function and every data row, unloading the window and failing that
 * test if the log gathered any problems.
 */
#include "testenvironment.h"
#include "windowfixture.h"

#include <QTest>

// The window's four dialogs: their common traits, their texts, and the Ok
// that the password dialogs offer only while their content passes the check.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs after each data row too, so every row starts from a freshly loaded window and answers
    // for its own log problems.
    void cleanup();

    void commonTraits_data();
    void commonTraits();
    void enterPasswordOffersOkOnlyWithText();
    void changePasswordOk_data();
    void changePasswordOk();
    void changePasswordEnterDoesNotAccept();
    void messageWrapsAndFollowsItsTexts();

private:
    // Needs a loaded window, and relies on the old-password field having focus when the dialog
    // opens, with Tab moving from old to new to repeat.
    void openChangePassword(const QString &p_old, const QString &p_new, const QString &p_repeat);

    // Shared by all tests: each loads it at its start and cleanup unloads it.
    WindowFixture m_fixture;
};

void TestDialogs::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    WindowFixture::watchLog();
}

void TestDialogs::cleanup()
{
    m_fixture.unload();
    // Problems are joined one per line so the failure message lists each of them.
    const QStringList problems = WindowFixture::takeLogProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestDialogs::openChangePassword(const QString &p_old, const QString &p_new, const QString &p_repeat)
{
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Change Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("changePasswordDialog")), WindowFixture::timeout);
    m_fixture.type(p_old);
    m_fixture.press(Qt::Key_Tab);
    m_fixture.type(p_new);
    m_fixture.press(Qt::Key_Tab);
    m_fixture.type(p_repeat);
    // Reading the properties back proves each text reached the field meant for it, which catches a
    // wrong initial focus or Tab order.
    QObject *dialog = m_fixture.object(QStringLiteral("changePasswordDialog"));
    QCOMPARE(dialog->property("oldPassword").toString(), p_old);
    QCOMPARE(dialog->property("newPassword").toString(), p_new);
    QCOMPARE(dialog->property("newPasswordRepeat").toString(), p_repeat);
}

void TestDialogs::commonTraits_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");

    // The message dialog has no fixed title, so its title is compared with an empty string.
    QTest::newRow("message") << QStringLiteral("messageDialog") << QString();
    QTest::newRow("initial connection failed")
        << QStringLiteral("initialConnectFailureDialog") << QStringLiteral("Initial connection failed");
    QTest::newRow("enter password") << QStringLiteral("enterPasswordDialog") << QStringLiteral("Enter Password");
    QTest::newRow("change password") << QStringLiteral("changePasswordDialog") << QStringLiteral("Change Password");
}

void TestDialogs::commonTraits()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);

    // load returns a list of errors, and an empty list means the window loaded.
    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    QObject *found = m_fixture.object(dialog);
    QVERIFY(found);
    QCOMPARE(found->property("title").toString(), title);
    QCOMPARE(found->property("modal"), QVariant(true));
    QCOMPARE(found->property("padding").toReal(), 2.0);
    QCOMPARE(found->property("focus"), QVariant(true));

    // Half the window wide, the content plus 50 high, and following the window.
    QCOMPARE(found->property("implicitWidth").toReal(), 512.0);
    // The dialog's object name is used as the root of a QML expression to reach the first child of
    // its content.
    const qreal content = m_fixture.evaluate(dialog + QStringLiteral(".contentChildren[0].implicitHeight")).toReal();
    QVERIFY(content > 50);
    // For example, content 120 high gives a dialog implicitHeight of 170.
    QCOMPARE(found->property("implicitHeight").toReal(), content + 50);
    m_fixture.window()->setWidth(800);
    // 512 at load and 400 after resizing to 800 show the width is bound to the window's width, not
    // fixed.
    QTRY_COMPARE_WITH_TIMEOUT(found->property("implicitWidth").toReal(), 400.0, WindowFixture::timeout);

    // Opened in the window's overlay, in its middle.
    QVERIFY(QMetaObject::invokeMethod(found, "open"));
    QTRY_VERIFY_WITH_TIMEOUT(WindowFixture::isOpen(found), WindowFixture::timeout);
    // Waits until layout settles so that x and width are read at their final values.
    QVERIFY(m_fixture.settle());
    auto *overlay = found->property("parent").value<QQuickItem *>();
    QVERIFY(overlay);
    QVERIFY(overlay->inherits("QQuickOverlay"));
    const qreal x = found->property("x").toReal();
    const qreal width = found->property("width").toReal();
    // Allows one pixel for rounding; for example, overlay 800, width 400 and x 200 give 200 + 200
    // - 400 = 0.
    QVERIFY2(qAbs(x + width / 2 - overlay->width() / 2) <= 1, qPrintable(QString::number(x)));
    QVERIFY(found->property("activeFocus").toBool());

    // Escape rejects all of them.
    m_fixture.press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowFixture::isOpen(found), WindowFixture::timeout);
}

void TestDialogs::enterPasswordOffersOkOnlyWithText()
{
    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    QVERIFY(m_fixture.chooseMenu(QStringLiteral("Password"), QStringLiteral("Enter Password")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("enterPasswordDialog")), WindowFixture::timeout);
    QObject *dialog = m_fixture.object(QStringLiteral("enterPasswordDialog"));
    QQuickItem *field = WindowFixture::part(dialog, QStringLiteral("passwordField"));
    QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
    // With an empty field OK is left out altogether, not shown disabled, so the button list holds
    // only Cancel.
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList{QStringLiteral("Cancel")});

    m_fixture.type(QStringLiteral("x"));
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
    m_fixture.press(Qt::Key_Backspace);
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList{QStringLiteral("Cancel")});

    // Enter in the empty field does nothing.
    m_fixture.press(Qt::Key_Return);
    QVERIFY(m_fixture.settle());
    QVERIFY(m_fixture.isOpen(QStringLiteral("enterPasswordDialog")));
    // An empty list of slot names means Enter reached no controller slot, so nothing was accepted.
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());

    // A text set by an owner runs the check too.
    dialog->setProperty("password", QStringLiteral("set"));
    QCOMPARE(m_fixture.dialogButtons(dialog), QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
    QCOMPARE(field->property("text").toString(), QStringLiteral("set"));
}

void TestDialogs::changePasswordOk_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("ok");

    // OK needs all three fields filled and the two new passwords equal, compared case-sensitively;
    // the new password may equal the old one.
    QTest::newRow("all filled, new ones equal") << QStringLiteral("old") << QStringLiteral("new1") << QStringLiteral("new1") << true;
    QTest::newRow("new equals old") << QStringLiteral("same") << QStringLiteral("same") << QStringLiteral("same") << true;
    QTest::newRow("differ in case only") << QStringLiteral("old") << QStringLiteral("Secret") << QStringLiteral("secret") << false;
    QTest::newRow("differ") << QStringLiteral("old") << QStringLiteral("new1") << QStringLiteral("new2") << false;
    QTest::newRow("old empty") << QString() << QStringLiteral("new1") << QStringLiteral("new1") << false;
    QTest::newRow("repeat empty") << QStringLiteral("old") << QStringLiteral("new1") << QString() << false;
    QTest::newRow("both new empty") << QStringLiteral("old") << QString() << QString() << false;
}

void TestDialogs::changePasswordOk()
{
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, repeat);
    QFETCH(bool, ok);

    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    openChangePassword(oldPassword, newPassword, repeat);
    QObject *dialog = m_fixture.object(QStringLiteral("changePasswordDialog"));
    const QStringList cancelOnly{QStringLiteral("Cancel")};
    const QStringList okAndCancel{QStringLiteral("Cancel"), QStringLiteral("OK")};
    QCOMPARE(m_fixture.dialogButtons(dialog), ok ? okAndCancel : cancelOnly);
    for (const char *field : {"oldPasswordField", "newPasswordField", "newPasswordRepeatField"})
        QCOMPARE(WindowFixture::part(dialog, QString::fromLatin1(field))->property("echoMode").toInt(), 2);

    if (ok) {
        // Emptying any field removes Ok.
        dialog->setProperty("oldPassword", QString());
        QCOMPARE(m_fixture.dialogButtons(dialog), cancelOnly);
        dialog->setProperty("oldPassword", oldPassword);
        QCOMPARE(m_fixture.dialogButtons(dialog), okAndCancel);
        // Focus is still in the repeat field from the last typing, so Backspace shortens it:
        // "new1" becomes "new" and "same" becomes "sam", and either now differs from the new
        // password.
        m_fixture.press(Qt::Key_Backspace);
        QCOMPARE(m_fixture.dialogButtons(dialog), cancelOnly);
    }
}

void TestDialogs::changePasswordEnterDoesNotAccept()
{
    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    openChangePassword(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
    // Even with valid content, Return must leave the dialog open and call no slot.
    m_fixture.press(Qt::Key_Return);
    QVERIFY(m_fixture.settle());
    QVERIFY(m_fixture.isOpen(QStringLiteral("changePasswordDialog")));
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());
}

void TestDialogs::messageWrapsAndFollowsItsTexts()
{
    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    // Twelve copies of a 46-character sentence make 552 characters, far more than half the window
    // can hold on one line.
    const QString longText = QStringLiteral("The directory service did not answer in time. ").repeated(12);
    // The empty third argument is the detailed text, so the details line should start hidden.
    emit m_fixture.controller()->showMessage(QStringLiteral("Request Support Requests"), longText, QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.settle());

    QObject *dialog = m_fixture.object(QStringLiteral("messageDialog"));
    QQuickItem *text = m_fixture.item(QStringLiteral("messageText"));
    QQuickItem *details = m_fixture.item(QStringLiteral("messageDetails"));
    // More than one line shows the text wraps, and its width staying within the dialog shows it
    // does not widen the dialog.
    QVERIFY(text->property("lineCount").toInt() > 1);
    QVERIFY(text->width() <= dialog->property("width").toReal());
    QVERIFY(!details->isVisible());

    // Texts changed while it is open show at once.
    dialog->setProperty("detailedText", QStringLiteral("HTTP 503"));
    // Checked with no wait, so visibility must follow the property at once through bindings.
    QVERIFY(details->isVisible());
    // The details are shown behind a fixed "Details: " prefix and a line break.
    QCOMPARE(details->property("text").toString(), QStringLiteral("Details: \nHTTP 503"));
    dialog->setProperty("text", QStringLiteral("Short"));
    QCOMPARE(text->property("text").toString(), QStringLiteral("Short"));
    // Clearing the detailed text hides the details line again.
    dialog->setProperty("detailedText", QString());
    QVERIFY(!details->isVisible());
}

// Creates the application object that the QML window needs, then runs every private slot in
// declaration order.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
