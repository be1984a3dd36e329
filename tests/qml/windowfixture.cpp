/*
 * Drives the application's real main window for QML tests. load builds an engine from the bundled
 * main.qml, requires a hidden window as its root, sets buildDate on it, shows and activates it,
 * attaches a RecordingController and waits for polish. Lookup helpers find objects below the
 * window by objectName or evaluate expressions in its context, and input helpers wait for polish
 * before sending synthetic mouse and key events. A process-wide message handler gathers every
 * message above info into a mutex-guarded list that takeLogProblems drains. unload saves a
 * screenshot when a test failed and destroys the controller before the engine.
 */
#include "windowfixture.h"

#include "assistivetechnology.h"

#include <QDir>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cmath>

// A fixed value, so whatever the window derives from buildDate is the same on every run.
const QString WindowFixture::buildDate = QStringLiteral("Tue Jul 08 13:21:08 2025");

// WCAG ratio: the colour is alpha-blended over the background, each channel is linearised from
// sRGB and weighted into relative luminance, and then the lighter luminance plus 0.05 is divided
// by the darker plus 0.05.
qreal WindowFixture::contrast(const QColor &p_colour, const QColor &p_background)
{
    const auto luminance = [](const QColor &p_over, const QColor &p_under) {
        const auto linear = [&p_over](qreal p_channel, qreal p_underChannel) {
            // Only the upper colour's alpha is used, so the background is treated as opaque.
            const qreal blended = p_over.alphaF() * p_channel + (1 - p_over.alphaF()) * p_underChannel;
            return blended <= 0.04045 ? blended / 12.92 : std::pow((blended + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(p_over.redF(), p_under.redF()) + 0.7152 * linear(p_over.greenF(), p_under.greenF())
            + 0.0722 * linear(p_over.blueF(), p_under.blueF());
    };
    const qreal over = luminance(p_colour, p_background);
    // Blending the background over itself yields its own channels whatever its alpha, so this is
    // the background's own luminance.
    const qreal under = luminance(p_background, p_background);
    // Black over white gives 1.05 / 0.05 = 21; two equal colours give 1.
    return (std::max(over, under) + 0.05) / (std::min(over, under) + 0.05);
}

namespace {

// Guards logProblems, because the message handler can be called from any thread.
QMutex logMutex;
QStringList logProblems;
// Kept so that recorded messages are still passed on and appear in the test output.
QtMessageHandler previousHandler = nullptr;

void recordProblems(QtMsgType p_type, const QMessageLogContext &p_context, const QString &p_message)
{
    // Debug and info messages are not faults; warnings, criticals and fatals are recorded.
    if (p_type != QtDebugMsg && p_type != QtInfoMsg) {
        QMutexLocker lock(&logMutex);
        logProblems.append(p_message);
    }
    if (previousHandler)
        previousHandler(p_type, p_context, p_message);
}

QString withoutMnemonic(QString p_text)
{
    // Every ampersand is removed, so "A&B && C" becomes "AB  C", not "AB & C".
    return p_text.remove(QLatin1Char('&'));
}

bool isButton(const QQuickItem *p_item)
{
    return p_item->inherits("QQuickAbstractButton");
}

// Recursive walk in childItems order that skips an invisible item together with its whole subtree.
// A button's own children are searched too, so nested buttons are collected.
void collectButtons(QQuickItem *p_from, QList<QQuickItem *> &p_buttons)
{
    for (QQuickItem *child : p_from->childItems()) {
        if (!child->isVisible())
            continue;
        if (isButton(child))
            p_buttons.append(child);
        collectButtons(child, p_buttons);
    }
}

} // namespace

void WindowFixture::watchLog()
{
    // The previous handler is stored so that recordProblems can chain to it.
    previousHandler = qInstallMessageHandler(recordProblems);
}

QStringList WindowFixture::takeLogProblems()
{
    QMutexLocker lock(&logMutex);
    // Returns what was gathered and leaves the list empty, both under the lock.
    return std::exchange(logProblems, {});
}

QString WindowFixture::load(const QString &p_storedKey)
{
    // Registered before the engine exists, so main.qml can use the type when it loads.
    AssistiveTechnology::registerInQml();
    // The constructor loads the file at once; when loading fails the root list is empty and the
    // errors reach the log.
    m_engine = std::make_unique<QQmlApplicationEngine>(
        QUrl(QStringLiteral("qrc:/qml/main.qml"), QUrl::TolerantMode));
    const QList<QObject *> roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_window)
        return QStringLiteral("qrc:/qml/main.qml has no window as its root");
    // The window must still be hidden here, since showing it is load's job.
    if (m_window->isVisible())
        return QStringLiteral("the window shows itself; start-up is to show it");

    // Set before show, so the first frame already uses the fixed value.
    m_window->setProperty("buildDate", buildDate);
    m_window->show();
    m_window->requestActivate();
    // Key events from QTest go to the window, so it must be active before any test types.
    if (!QTest::qWaitForWindowActive(m_window, timeout))
        return QStringLiteral("the window did not become active");

    m_controller = std::make_unique<RecordingController>(m_window, p_storedKey);
    // failedConnections names each wiring to the window that did not succeed; any entry fails the
    // load.
    if (!m_controller->failedConnections.isEmpty())
        return QStringLiteral("not connected: ") + m_controller->failedConnections.join(QStringLiteral(", "));
    return settle() ? QString() : QStringLiteral("the window's layouts did not settle");
}

void WindowFixture::unload()
{
    // A screenshot is kept only for a failed test with a window present, saved in the working
    // folder as application-function-tag.png with spaces turned into underscores.
    if (m_window && QTest::currentTestFailed()) {
        const QString file = QDir::current().filePath(
            QStringLiteral("%1-%2-%3.png")
                .arg(QString::fromLatin1(QTest::currentAppName()),
                     QString::fromLatin1(QTest::currentTestFunction()),
                     QString::fromLatin1(QTest::currentDataTag()))
                .replace(QLatin1Char(' '), QLatin1Char('_')));
        if (m_window->grabWindow().save(file))
            qInfo("screenshot kept in %s", qPrintable(file));
    }
    // The controller goes first, as at shut-down.
    m_controller.reset();
    // Destroying the engine destroys the window it owns, and the QPointer then reads null.
    m_engine.reset();
}

void WindowFixture::reportSupportRequest(const Device &p_device)
{
    emit m_controller->supportRequestAdded(p_device.serial, p_device.partNumber, p_device.osVersion,
                                           p_device.quorelVersion, p_device.projectVersion,
                                           p_device.message, p_device.clientUUID,
                                           p_device.connectionUUID, p_device.clientConnected);
}

void WindowFixture::reportPairing(const Device &p_device)
{
    emit m_controller->pairingReceived(p_device.serial, p_device.partNumber, p_device.osVersion,
                                       p_device.quorelVersion, p_device.projectVersion,
                                       p_device.clientUUID, p_device.connectionUUID,
                                       p_device.clientConnected);
}

// All desk fields are fixed except the session count and the valid flag.
void WindowFixture::reportDesk(int p_parallelSessions, bool p_valid)
{
    emit m_controller->deskDetailsChanged(QStringLiteral("Desk One"), QStringLiteral("+49 1"),
                                          QStringLiteral("ACME"), QStringLiteral("C-77"),
                                          QStringLiteral("desk@acme.test"), p_parallelSessions, p_valid);
}

QObject *WindowFixture::object(const QString &p_objectName) const
{
    // findChild searches all descendants and returns the first match; the result is null before
    // load.
    return m_window ? m_window->findChild<QObject *>(p_objectName) : nullptr;
}

QQuickItem *WindowFixture::item(const QString &p_objectName) const
{
    return qobject_cast<QQuickItem *>(object(p_objectName));
}

QVariant WindowFixture::evaluate(const QString &p_expression) const
{
    // Uses the root's context, so main.qml's ids resolve in the expression.
    QQmlExpression expression(qmlContext(m_window), m_window, p_expression);
    const QVariant result = expression.evaluate();
    if (expression.hasError())
        qWarning("%s: %s", qPrintable(p_expression), qPrintable(expression.error().toString()));
    return result;
}

QList<QObject *> WindowFixture::rows(const QString &p_column) const
{
    QList<QObject *> result;
    // An unknown column makes the length invalid, which converts to 0, giving an empty list plus a
    // logged warning.
    const int count = evaluate(p_column + QStringLiteral(".objectList.length")).toInt();
    for (int i = 0; i < count; ++i) {
        result.append(evaluate(QStringLiteral("%1.objectList[%2]").arg(p_column).arg(i))
                          .value<QObject *>());
    }
    return result;
}

QQuickItem *WindowFixture::part(QObject *p_parent, const QString &p_objectName)
{
    return p_parent ? p_parent->findChild<QQuickItem *>(p_objectName) : nullptr;
}

QQuickItem *WindowFixture::visibleButton(QQuickItem *p_from, const QString &p_text) const
{
    QList<QQuickItem *> buttons;
    // A null p_from searches the whole content item, and the first match in walk order is
    // returned.
    collectButtons(p_from ? p_from : m_window->contentItem(), buttons);
    for (QQuickItem *button : buttons) {
        if (withoutMnemonic(button->property("text").toString()) == p_text)
            return button;
    }
    return nullptr;
}

QStringList WindowFixture::dialogButtons(QObject *p_dialog) const
{
    QStringList texts;
    auto *footer = p_dialog ? p_dialog->property("footer").value<QQuickItem *>() : nullptr;
    if (!footer || !footer->isVisible())
        return texts;
    QList<QQuickItem *> buttons;
    collectButtons(footer, buttons);
    for (const QQuickItem *button : buttons)
        texts.append(withoutMnemonic(button->property("text").toString()));
    // Sorted, so the comparison does not depend on the order of the buttons in the box.
    std::sort(texts.begin(), texts.end());
    return texts;
}

bool WindowFixture::isOpen(const QString &p_dialogObjectName) const
{
    return isOpen(object(p_dialogObjectName));
}

bool WindowFixture::isOpen(const QObject *p_dialog)
{
    // Popup's opened is true only once the enter transition has finished, so a dialog that is
    // still animating counts as closed.
    return p_dialog && p_dialog->property("opened").toBool();
}

bool WindowFixture::click(QQuickItem *p_item)
{
    if (!p_item || !settle())
        return false;
    // The point is mapped to scene coordinates, so the click reaches whatever lies on top at the
    // item's centre.
    const QPointF centre = p_item->mapToScene(QPointF(p_item->width() / 2, p_item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool WindowFixture::clickButton(QQuickItem *p_from, const QString &p_text)
{
    // The result is ignored here because click settles again and returns false when that fails.
    settle();
    return click(visibleButton(p_from, p_text));
}

bool WindowFixture::clickDialogButton(const QString &p_dialogObjectName, const QString &p_text)
{
    return clickDialogButton(object(p_dialogObjectName), p_text);
}

bool WindowFixture::clickDialogButton(QObject *p_dialog, const QString &p_text)
{
    if (!p_dialog)
        return false;
    return clickButton(p_dialog->property("footer").value<QQuickItem *>(), p_text);
}

bool WindowFixture::chooseMenu(const QString &p_menu, const QString &p_entry)
{
    auto *menuBar = m_window->property("menuBar").value<QQuickItem *>();
    if (!clickButton(menuBar, p_menu))
        return false;
    // The open menu lies in the window's overlay, beside the content.
    return clickButton(nullptr, p_entry);
}

bool WindowFixture::stopAutoRefresh()
{
    for (const char *name : {"requestAutoRefreshCheckbox", "pairAutoRefreshCheckbox"}) {
        QQuickItem *checkbox = item(QString::fromLatin1(name));
        // The first missing, disabled or still-checked box returns false, and any box after it is
        // left untouched.
        if (!checkbox || !checkbox->isEnabled())
            return false;
        if (checkbox->property("checked").toBool() && !click(checkbox))
            return false;
        // A click that did not untick the box also counts as a failure.
        if (checkbox->property("checked").toBool())
            return false;
    }
    return true;
}

void WindowFixture::type(const QString &p_text)
{
    for (const QChar character : p_text) {
        // ASCII characters are sent as key clicks; any other character is sent as an unknown key
        // that carries the text.
        if (character.unicode() < 0x80)
            QTest::keyClick(m_window, character.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

void WindowFixture::press(Qt::Key p_key)
{
    QTest::keyClick(m_window, p_key);
}

QString WindowFixture::text(const QString &p_objectName) const
{
    const QObject *found = object(p_objectName);
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(p_objectName);
}

bool WindowFixture::settle()
{
    // Returns false when polishing has not finished within the timeout.
    return QQuickTest::qWaitForPolish(m_window, timeout);
}
