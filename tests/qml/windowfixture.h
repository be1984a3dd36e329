#pragma once

#include "recordingcontroller.h"

#include <QColor>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// One device as the controller reports it.
struct Device
{
    QString serial;
    QString partNumber;
    QString osVersion;
    QString quorelVersion;
    QString projectVersion;
    QString message;
    QString clientUUID;
    QString connectionUUID;
    bool clientConnected = false;
};

// The real main window from the resources, shown offscreen and wired to a
// recording controller, with the means to drive it as the agent would.
class WindowFixture
{
public:
    static constexpr int timeout = 20000;
    static const QString buildDate;

    // Records every warning of the message log from now on: a QML error, a
    // failed binding or a failed connection is a fault of the window.
    static void watchLog();
    static QStringList takeLogProblems();

    // Loads, shows and activates the window and wires the controller to it.
    // Returns an empty text on success, else what went wrong.
    QString load(const QString &p_storedKey = QString());
    // Tears everything down, keeping a screenshot when the current test failed.
    void unload();

    QQuickWindow *window() const { return m_window; }
    RecordingController *controller() const { return m_controller.get(); }

    // Reports through the controller's signals, as the controller would.
    void reportSupportRequest(const Device &p_device);
    void reportPairing(const Device &p_device);
    void reportDesk(int p_parallelSessions, bool p_valid = true);

    QObject *object(const QString &p_objectName) const;
    QQuickItem *item(const QString &p_objectName) const;
    // Evaluates a JavaScript expression in main.qml's context (its ids are in scope).
    QVariant evaluate(const QString &p_expression) const;

    // The rows of "deviceListLayout" or "deviceListLayoutPairings", in list order.
    QList<QObject *> rows(const QString &p_column) const;
    // A child of a row (or of any object) by its objectName.
    static QQuickItem *part(QObject *p_parent, const QString &p_objectName);
    // WCAG's contrast ratio of a colour, drawn over an opaque background, with that background.
    static qreal contrast(const QColor &p_colour, const QColor &p_background);

    // Visible buttons below p_from whose text (without mnemonic) is p_text.
    QQuickItem *visibleButton(QQuickItem *p_from, const QString &p_text) const;
    // The texts of the visible buttons of a dialog's button box, sorted.
    QStringList dialogButtons(QObject *p_dialog) const;
    bool isOpen(const QString &p_dialogObjectName) const;
    static bool isOpen(const QObject *p_dialog);

    // Input on the window; each waits for pending layouts first.
    bool click(QQuickItem *p_item);
    bool clickButton(QQuickItem *p_from, const QString &p_text);
    bool clickDialogButton(const QString &p_dialogObjectName, const QString &p_text);
    bool clickDialogButton(QObject *p_dialog, const QString &p_text);
    bool chooseMenu(const QString &p_menu, const QString &p_entry);
    // Unticks both "Auto Refresh" boxes (the desk must be valid), so that the
    // controller hears only what a test does.
    bool stopAutoRefresh();
    void type(const QString &p_text);
    void press(Qt::Key p_key);

    // The visible text of a label or control.
    QString text(const QString &p_objectName) const;

    // Waits until pending layouts have run.
    bool settle();

private:

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<RecordingController> m_controller;
    QPointer<QQuickWindow> m_window;
};
