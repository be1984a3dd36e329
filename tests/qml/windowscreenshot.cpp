// Shows the real window with a validated desk and rows in both lists, fed
// through the root functions as the desk controller feeds them, and saves a
// picture of it. Run under a real display server (for example xvfb-run):
//   tervalo_window_screenshot <file.png> [main|connect|changePassword|manyRows|connecting]

#include "assistivetechnology.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {

// Invokes a function of the root QML object by name with up to nine arguments. A wrong name,
// argument count or argument type makes invokeMethod fail, and qFatal then aborts the run, so no
// picture is saved from a window that was only partly fed.
void call(QObject *p_root, const char *p_function, QGenericArgument a0 = {}, QGenericArgument a1 = {},
          QGenericArgument a2 = {}, QGenericArgument a3 = {}, QGenericArgument a4 = {},
          QGenericArgument a5 = {}, QGenericArgument a6 = {}, QGenericArgument a7 = {},
          QGenericArgument a8 = {})
{
    if (!QMetaObject::invokeMethod(p_root, p_function, a0, a1, a2, a3, a4, a5, a6, a7, a8))
        qFatal("the window has no function %s with these arguments", p_function);
}

// Adds one support-request row. The product number, system and version texts are fixed, so rows
// differ only in serial, message, client and online flag. The connection id is "conn-" plus the
// client id, so client-184 gives conn-184.
void addSupportRequest(QObject *p_root, const QString &p_serial, const QString &p_message,
                       const QString &p_client, bool p_online)
{
    call(p_root, "addSupportRequest", Q_ARG(QString, p_serial), Q_ARG(QString, QStringLiteral("PN-4711-02")),
         Q_ARG(QString, QStringLiteral("Linux 5.15.71")), Q_ARG(QString, QStringLiteral("2.8.1")),
         Q_ARG(QString, QStringLiteral("Kiosk 24.3")), Q_ARG(QString, p_message), Q_ARG(QString, p_client),
         Q_ARG(QString, QStringLiteral("conn-") + p_client), Q_ARG(bool, p_online));
}

// Adds one pairing row, built like a support request but with other fixed texts and no message
// argument, so it passes eight arguments instead of nine.
void addPairing(QObject *p_root, const QString &p_serial, const QString &p_client, bool p_online)
{
    call(p_root, "addPairing", Q_ARG(QString, p_serial), Q_ARG(QString, QStringLiteral("PN-0815-01")),
         Q_ARG(QString, QStringLiteral("Windows 10 IoT")), Q_ARG(QString, QStringLiteral("2.7.9")),
         Q_ARG(QString, QStringLiteral("Terminal 23.11")), Q_ARG(QString, p_client),
         Q_ARG(QString, QStringLiteral("conn-") + p_client), Q_ARG(bool, p_online));
}

// Gives the layouts and the first frames time to settle, then saves the picture.
int grabLater(QQuickWindow *p_window, const QString &p_file)
{
    // The timer is parented to the window, so it cannot fire after the window is gone. After 1500
    // ms the lambda grabs the window contents, saves them to the file and leaves the event loop.
    QTimer::singleShot(1500, p_window, [p_window, p_file] {
        const bool saved = p_window->grabWindow().save(p_file);
        std::fprintf(stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(p_file));
        // The exit code becomes the return value of exec() below, and main returns it: 0 if the
        // file was written, 1 if not.
        QCoreApplication::exit(saved ? 0 : 1);
    });
    // Runs the event loop until the timer's lambda calls exit.
    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // A missing output file gives the usage text and exit code 2, which is kept apart from the 1
    // of a failed save.
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s <file.png> [main|connect|changePassword|manyRows|connecting]\n", argv[0]);
        return 2;
    }
    const QString file = arguments.at(1);
    // Without a second argument the scene is "main". A name that matches no branch below also
    // gives the main picture.
    const QString scene = arguments.value(2, QStringLiteral("main"));

    // Registration runs before the engine is created, so main.qml can use what it registers when
    // it loads.
    AssistiveTechnology::registerInQml();
    QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    // Checking for an empty list first keeps first() from running when main.qml failed to load. A
    // root object that is not a QQuickWindow also ends in the qFatal below.
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        qFatal("no window in qrc:/qml/main.qml");
    // A fixed build date keeps the picture the same from build to build.
    window->setProperty("buildDate", QStringLiteral("Tue Jul 08 13:21:08 2025"));
    window->show();

    // The stored key is set before the "connecting" return, so that scene shows a stored key whose
    // lookup has no answer yet, with no desk details and no rows.
    call(window, "setStoredSupportDeskKey", Q_ARG(QString, QStringLiteral("TVL-7Q2M-9XK4")));
    // The stored key's lookup has not answered yet.
    if (scene == QLatin1String("connecting"))
        return grabLater(window, file);
    call(window, "setDeskDetails", Q_ARG(QString, QStringLiteral("Northwind Field Service")),
         Q_ARG(QString, QStringLiteral("+49 30 1234567")), Q_ARG(QString, QStringLiteral("Northwind GmbH")),
         Q_ARG(QString, QStringLiteral("C-1001")), Q_ARG(QString, QStringLiteral("support@northwind.test")),
         Q_ARG(int, 2), Q_ARG(bool, true));
    addSupportRequest(window, QStringLiteral("SN-000184"), QStringLiteral("Printer does not start"),
                      QStringLiteral("client-184"), true);
    addSupportRequest(window, QStringLiteral("SN-000233"), QStringLiteral("Screen stays black"),
                      QStringLiteral("client-233"), false);
    addPairing(window, QStringLiteral("SN-000184"), QStringLiteral("client-184"), true);
    addPairing(window, QStringLiteral("SN-000377"), QStringLiteral("client-377"), true);
    // client-377 appears only in a pairing; this marks its session as running.
    call(window, "updateClientSessionState", Q_ARG(QString, QStringLiteral("client-377")), Q_ARG(bool, true));
    // One active session goes with the one running client session above; the manyRows scene raises
    // the count to 2.
    call(window, "activeSessionsUpdated", Q_ARG(int, 1));

    if (scene == QLatin1String("manyRows")) {
        // Adds eight more support requests numbered 500 to 507, for example SN-000500 with
        // client-500. Even values of i are online, so the rows alternate starting with online.
        for (int i = 0; i < 8; ++i) {
            const QString number = QString::number(500 + i);
            addSupportRequest(window, QStringLiteral("SN-000") + number, QStringLiteral("Request ") + number,
                              QStringLiteral("client-") + number, i % 2 == 0);
        }
        call(window, "activeSessionsUpdated", Q_ARG(int, 2));
    } else if (scene == QLatin1String("changePassword")) {
        // The dialog is found by its objectName and opened through its QML open method.
        QObject *dialog = window->findChild<QObject *>(QStringLiteral("changePasswordDialog"));
        QMetaObject::invokeMethod(dialog, "open");
    } else if (scene == QLatin1String("connect")) {
        // The agent pressed Connect on the first support request.
        const QVariant rows = window->findChild<QObject *>(QStringLiteral("deviceListLayout"))->property("objectList");
        // objectList reaches C++ as a QJSValue array; index 0 is the first entry of the device
        // list, whose connect button is then checked.
        auto *row = rows.value<QJSValue>().property(0).toQObject();
        row->findChild<QObject *>(QStringLiteral("connectButton"))->setProperty("checked", true);
    }

    // Every scene except "connecting" ends here, after all of its rows and state are in place.
    return grabLater(window, file);
}
