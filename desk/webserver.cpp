#include "tervalo.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QProcess>

// The server ships beside the program, in the Windows layout.

void Tervalo::startWebserver()
{
    if (!QFile::exists(QStringLiteral("./nginx"))) {
        if (QFile::exists(QStringLiteral("../../nginx")))
            QFile(QStringLiteral("../../nginx")).link(QStringLiteral("./nginx"));
    }
    const QString workingDirectory = QDir::currentPath() + QStringLiteral("\\nginx\\windows");
    QProcess::startDetached(QStringLiteral("./nginx/windows/nginx.exe"), {}, workingDirectory);
}

void Tervalo::stopWebserver()
{
    const QString workingDirectory = QDir::currentPath() + QStringLiteral("\\nginx\\windows");
    QProcess::startDetached(QStringLiteral("./nginx/windows/nginx.exe"),
                            {QStringLiteral("-s"), QStringLiteral("stop")}, workingDirectory);
}

#else

#include "webserverlayout.h"

// Elsewhere the system's nginx runs with a configuration of ours that lives
// in a folder of the user's; nothing is written beside the program.

void Tervalo::startWebserver()
{
    WebserverLayout::current().start();
}

void Tervalo::stopWebserver()
{
    WebserverLayout::current().stop();
}

#endif
