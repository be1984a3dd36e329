/*
 * Tries to load the SquishPlugin library at version 1, resolve its Initialise function and hand it
 * the port. Each failure is logged at debug level and ends the attempt quietly. On success a
 * pointing-hand override cursor is set.
 */
#include "testhook.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QLibrary>

namespace Utility {

void loadTestHook(int port)
{
    // Not unloaded on return: a loaded plug-in stays for the whole run.
    QLibrary library(QStringLiteral("SquishPlugin"), 1, qApp);
    if (!library.load()) {
        qDebug() << " FAILED to load Squish Plugin";
        return;
    }
    qDebug() << "Squish Plugin loaded";

    using Initialise = bool (*)(int);
    // Initialise is called with the port and reports whether it opened it.
    const auto initialise = reinterpret_cast<Initialise>(library.resolve("Initialise"));
    if (!initialise) {
        qDebug() << "Squish FAILED to Initialize Plugin";
        return;
    }
    qDebug() << "Squish Plugin Initialized";

    if (initialise(port)) {
        qDebug() << "Squish opened Port: " << port;
        QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
    } else {
        qDebug() << "Squish FAILED to open Port: " << port;
    }
}

} // namespace Utility
