/*
 * Starts the GUI: termination signals end the event loop, the test plug-in is offered port 5009,
 * and the accessibility singleton is registered before the main window loads. The window's root is
 * then handed to the desk controller and the event loop runs. After the loop the web server is
 * stopped and the controller destroyed while the engine still exists.
 */
#include "assistivetechnology.h"
#include "builddate.h"
#include "quitonsignals.h"
#include "tervalo.h"
#include "testhook.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdlib>
#include <memory>

namespace {
const QString buildDate = QString::fromLatin1(buildDateText);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QGuiApplication app(argc, argv);
    QuitOnSignals quitOnSignals;

    Utility::loadTestHook(5009);

    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/remote_desktop_icon.png")));

    // Must come before the engine is made, since registration reaches only engines created
    // afterwards.
    AssistiveTechnology::registerInQml();
    QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/qml/main.qml"), QUrl::TolerantMode));

    const QList<QObject *> roots = engine.rootObjects();
    QObject *root = roots.isEmpty() ? nullptr : roots.first();
    // Without a root object the controller has nothing to wire to, so the program ends with status
    // -1.
    if (!root) {
        qCritical("NO QML ROOT OBJECT FOUND => EXIT!");
        std::exit(-1);
    }

    root->setProperty("buildDate", QVariant(buildDate));
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        window->show();

    auto controller = std::make_unique<Tervalo>(root);
    const int status = QGuiApplication::exec();
    controller->stopWebserver();
    controller.reset(); // before the engine, which owns the window it is wired to
    return status;
}
