/*
 * Checks that texts arriving through the controller's signals are drawn as plain text in the
 * desk-name button and the message dialogs. Each data-driven test emits one row from hostileTexts
 * and lets the window settle. It then compares the text, line count and content size of the shown
 * Text item with those of a new plain-text Text that copies the shown item's font, wrap mode,
 * elide and width. A local TCP server listens during every row, and verifyNothingFetched fails if
 * anything connected to it after two frames are drawn. init loads a fresh window per row, and
 * cleanup unloads it and fails the row on any warning logged meanwhile.
 */
#include "testenvironment.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>

// Texts that come from the service reach the desk-name button and the two
// message dialogs. Whatever markup they hold, they must be shown character
// for character: no styling, no crash, and no image fetched from anywhere.
class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each of the three text tests runs once for every row that hostileTexts adds.
    void deskDetails_data() { hostileTexts(); }
    void deskDetails();
    void message_data() { hostileTexts(); }
    void message();
    void connectionFailureDetails_data() { hostileTexts(); }
    void connectionFailureDetails();
    void deskNameIsNoShortcut_data();
    void deskNameIsNoShortcut();

private:
    static void hostileTexts();
    // The row's text, with an image address that points at m_imageHost.
    QString hostileText() const;
    // The text, line count and content size of what p_shown shows.
    static QVariantList shownLayout(QQuickItem *p_shown);
    // The same for p_text read as plain text in the font and room of p_shown.
    QVariantList plainLayout(QQuickItem *p_shown, const QString &p_text) const;
    // Lets the window render and any image request arrive, then fails if one did.
    void verifyNothingFetched();

    // Loaded in init and unloaded in cleanup, so every data row starts from a new window.
    WindowFixture m_fixture;
    // hostileText writes this server's port into the remote-image row, so a fetch triggered by
    // that markup would arrive here as a pending connection.
    QTcpServer m_imageHost;
};

void TestOutsideText::initTestCase()
{
    // Done once, before any window is loaded, so warnings raised by the first load are already
    // recorded.
    TestEnvironment::isolateUserFolders();
    WindowFixture::watchLog();
}

void TestOutsideText::init()
{
    // Port 0 by default, so the system picks a free port; a failed listen fails the row before the
    // window loads.
    QVERIFY(m_imageHost.listen(QHostAddress::LocalHost));
    // This stored key reappears as the Key line that deskDetails expects in the message dialog.
    QVERIFY2(m_fixture.load(QStringLiteral("STORED")).isEmpty(), "load failed");
}

void TestOutsideText::cleanup()
{
    // Unloading before the log is read also catches warnings raised during teardown, and it keeps
    // a screenshot if the row failed.
    m_fixture.unload();
    // Frees the port so the next row's listen gets a fresh one.
    m_imageHost.close();
    // takeLogProblems empties the list, so each row is judged only on its own warnings.
    const QStringList problems = WindowFixture::takeLogProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestOutsideText::hostileTexts()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("bold") << QStringLiteral("<b>x</b>");
    QTest::newRow("local image") << QStringLiteral("<img src=\"logo.png\">Demo Support Desk");
    // PORT is replaced by hostileText; the other rows come back unchanged.
    QTest::newRow("remote image") << QStringLiteral("<img src=\"http://127.0.0.1:PORT/x.png\">");
    QTest::newRow("font") << QStringLiteral("<font size=6 color=red>big</font>");
    // Read as rich text this would show one ampersand; as plain text all five characters must
    // appear.
    QTest::newRow("entity") << QStringLiteral("&amp;");
}

QString TestOutsideText::hostileText() const
{
    // QFETCH reads the current data row, so this works only when called from a test function, not
    // from a _data function.
    QFETCH(QString, text);
    // text is a local copy, so replace changes only what this call returns.
    return text.replace(QStringLiteral("PORT"), QString::number(m_imageHost.serverPort()));
}

namespace {

// A button shows its text through an item inside its content item.
QQuickItem *textItem(QQuickItem *p_shown)
{
    // A null pointer or a Text item is returned as it is.
    if (!p_shown || p_shown->inherits("QQuickText"))
        return p_shown;
    // findChildren searches all descendants, so the Text is found even when nested below the
    // content item.
    const QList<QQuickItem *> inner = p_shown->findChildren<QQuickItem *>();
    const auto found = std::find_if(inner.begin(), inner.end(),
                                    [](const QQuickItem *p_item) { return p_item->inherits("QQuickText"); });
    // No Text item gives null, which shownLayout turns into an empty list and plainLayout into a
    // one-element message, so the comparison fails.
    return found == inner.end() ? nullptr : *found;
}

QVariantList layoutOf(const QObject *p_text)
{
    if (!p_text)
        return {};
    // The text property holds the raw string in either format, so rich-text rendering shows up in
    // the line count and content size.
    return {p_text->property("text"), p_text->property("lineCount"), p_text->property("contentWidth"),
            p_text->property("contentHeight")};
}

} // namespace

QVariantList TestOutsideText::shownLayout(QQuickItem *p_shown)
{
    return layoutOf(textItem(p_shown));
}

QVariantList TestOutsideText::plainLayout(QQuickItem *p_shown, const QString &p_text) const
{
    const QQuickItem *shown = textItem(p_shown);
    if (!shown)
        return {QStringLiteral("no text item")};
    // Uses the window's own engine, so the reference Text gets the same imports and environment as
    // the shown one.
    QQmlComponent component(qmlEngine(m_fixture.window()));
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }", QUrl());
    // The reference has no parent, so the unique_ptr deletes it when this returns.
    std::unique_ptr<QObject> reference(component.create());
    // The error string goes into the compared list, so a failed compile shows its reason in the
    // QCOMPARE output.
    if (!reference)
        return {component.errorString()};
    // Font, wrap mode, elide and width decide where lines break and how big the content is, so
    // these must match for the sizes to be comparable.
    for (const char *property : {"font", "wrapMode", "elide", "width"})
        reference->setProperty(property, shown->property(property));
    reference->setProperty("text", p_text);
    return layoutOf(reference.get());
}

void TestOutsideText::verifyNothingFetched()
{
    // Two frames drawn: images are requested when the scene is rendered. Each
    // frame is asked for on its own, since an unchanged scene draws no more.
    for (int frame = 0; frame < 2; ++frame) {
        // The spy is created before update is requested, so a swap that happens quickly is still
        // counted.
        QSignalSpy swapped(m_fixture.window(), &QQuickWindow::frameSwapped);
        m_fixture.window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() >= 1, WindowFixture::timeout);
    }
    // Gives the event loop time to accept a connection started during rendering before the queue
    // is checked.
    QTest::qWait(500);
    QVERIFY2(!m_imageHost.hasPendingConnections(), "the window asked the image host for an image");
}

void TestOutsideText::deskDetails()
{
    const QString text = hostileText();
    // The same text fills the name, phone, company and mail; the session count 3 and the valid
    // flag follow.
    emit m_fixture.controller()->deskDetailsChanged(text, text, text, QStringLiteral("C-77"), text, 3, true);
    QVERIFY(m_fixture.settle());
    QQuickItem *button = m_fixture.item(QStringLiteral("deskName"));
    // The Text item may be this content item itself or a child of it; textItem handles both cases.
    auto *buttonContent = button->property("contentItem").value<QQuickItem *>();
    QCOMPARE(shownLayout(buttonContent), plainLayout(buttonContent, text));

    // Clicking the name is what opens messageDialog with the desk details.
    QVERIFY(m_fixture.click(button));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.settle());
    QQuickItem *message = m_fixture.item(QStringLiteral("messageText"));
    // Expects the key from init, the text in each of the four text fields, and the session count,
    // each as a tab-separated line ending in a newline.
    QCOMPARE(shownLayout(message),
             plainLayout(message, QStringLiteral("Key: \tSTORED\nName: \t%1\nPhone: \t%1\nCompany: \t%1\n"
                                                 "Mail: \t%1\nMax. parallel sessions: \t3\n")
                                      .arg(text)));
    verifyNothingFetched();
}

void TestOutsideText::message()
{
    const QString text = hostileText();
    emit m_fixture.controller()->showMessage(text, text, text);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
    QVERIFY(m_fixture.settle());

    // The dialog's header item carries the title.
    auto *title = m_fixture.object(QStringLiteral("messageDialog"))->property("header").value<QQuickItem *>();
    QCOMPARE(shownLayout(title), plainLayout(title, text));
    QQuickItem *message = m_fixture.item(QStringLiteral("messageText"));
    QCOMPARE(shownLayout(message), plainLayout(message, text));
    QQuickItem *details = m_fixture.item(QStringLiteral("messageDetails"));
    // The details are shown after a fixed "Details: \n" prefix, so the expected text includes it.
    QCOMPARE(shownLayout(details), plainLayout(details, QStringLiteral("Details: \n") + text));
    verifyNothingFetched();
}

void TestOutsideText::connectionFailureDetails()
{
    const QString text = hostileText();
    emit m_fixture.controller()->initialConnectionFailed(text);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("initialConnectFailureDialog")),
                             WindowFixture::timeout);
    QVERIFY(m_fixture.settle());

    // Searched inside this dialog, since messageDialog also holds an item named messageDetails and
    // a window-wide findChild could return that one.
    QQuickItem *details = WindowFixture::part(m_fixture.object(QStringLiteral("initialConnectFailureDialog")),
                                              QStringLiteral("messageDetails"));
    QCOMPARE(shownLayout(details), plainLayout(details, QStringLiteral("Details: \n") + text));
    verifyNothingFetched();
}

void TestOutsideText::deskNameIsNoShortcut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");

    // Each row pairs a name with the key that follows its first single ampersand, which is the key
    // a mnemonic would bind.
    QTest::newRow("R&D") << QStringLiteral("R&D") << int(Qt::Key_D);
    QTest::newRow("at the start") << QStringLiteral("&Service") << int(Qt::Key_S);
    QTest::newRow("a digit") << QStringLiteral("Desk &1") << int(Qt::Key_1);
    // In mnemonic syntax && is a literal ampersand, which leaves B as the only candidate key in
    // this name.
    QTest::newRow("two") << QStringLiteral("A&B && C") << int(Qt::Key_B);
}

// A desk name with an ampersand is shown and named as it is, and Alt with the
// letter after it presses nothing.
void TestOutsideText::deskNameIsNoShortcut()
{
    QFETCH(QString, name);
    QFETCH(int, key);

    emit m_fixture.controller()->deskDetailsChanged(name, QStringLiteral("+49 1"), QStringLiteral("ACME"),
                                                    QStringLiteral("C-77"), QStringLiteral("desk@acme.test"), 3,
                                                    true);
    QVERIFY(m_fixture.settle());
    QQuickItem *button = m_fixture.item(QStringLiteral("deskName"));
    // The shown text must keep every ampersand, not drop them as a mnemonic would.
    QCOMPARE(button->property("contentItem").value<QQuickItem *>()->property("text").toString(), name);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(button);
    QVERIFY(node);
    // Screen readers must hear the same raw name.
    QCOMPARE(node->text(QAccessible::Name), name);

    // If a mnemonic had been bound, Alt with this key would activate the button and open
    // messageDialog.
    QTest::keyClick(m_fixture.window(), Qt::Key(key), Qt::AltModifier);
    // The dialog would open asynchronously, so this waits a moment before checking that it stayed
    // closed.
    QTest::qWait(200);
    QVERIFY(!m_fixture.isOpen(QStringLiteral("messageDialog")));
    // The button itself still opens the details.
    QVERIFY(m_fixture.click(button));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.isOpen(QStringLiteral("messageDialog")), WindowFixture::timeout);
}

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
