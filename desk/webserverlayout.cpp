#include "webserverlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString quoted(QString p_text)
{
    p_text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + p_text + QLatin1Char('"');
}

} // namespace

QStringList WebserverLayout::systemFolders()
{
    return {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
}

QString WebserverLayout::findNginx(const QStringList &p_systemFolders)
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!onPath.isEmpty() || p_systemFolders.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), p_systemFolders);
}

WebserverLayout WebserverLayout::current(const QStringList &p_systemFolders)
{
    WebserverLayout layout;
    layout.executable = findNginx(p_systemFolders);
    layout.prefix = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Tervalo/webserver");
    layout.viewerRoot = QCoreApplication::applicationDirPath() + QStringLiteral("/viewer");
    return layout;
}

QString WebserverLayout::configurationFile() const
{
    return prefix + QStringLiteral("/nginx.conf");
}

QStringList WebserverLayout::arguments(const QStringList &p_extra) const
{
    // -e: nginx opens its error log before it reads the configuration.
    return QStringList{QStringLiteral("-p"), prefix + QLatin1Char('/'),
                       QStringLiteral("-c"), configurationFile(),
                       QStringLiteral("-e"), prefix + QStringLiteral("/error.log")}
        + p_extra;
}

bool WebserverLayout::writeConfiguration() const
{
    if (!QDir().mkpath(prefix + QStringLiteral("/temp")))
        return false;

    const QString temp = prefix + QStringLiteral("/temp/");
    const QString text = QStringLiteral(
        "# Written by Tervalo at every start.\n"
        "worker_processes 1;\n"
        "pid %1;\n"
        "error_log %2;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "    access_log off;\n"
        "    client_body_temp_path %3;\n"
        "    proxy_temp_path %4;\n"
        "    fastcgi_temp_path %5;\n"
        "    uwsgi_temp_path %6;\n"
        "    scgi_temp_path %7;\n"
        "    types { text/html html; application/javascript js; text/css css; }\n"
        "    default_type application/octet-stream;\n"
        "    server {\n"
        "        listen 127.0.0.1:8181;\n"
        "        root %8;\n"
        "        index index.html;\n"
        "    }\n"
        "}\n")
        .arg(quoted(prefix + QStringLiteral("/nginx.pid")), quoted(prefix + QStringLiteral("/error.log")),
             quoted(temp + QStringLiteral("body")), quoted(temp + QStringLiteral("proxy")),
             quoted(temp + QStringLiteral("fastcgi")), quoted(temp + QStringLiteral("uwsgi")),
             quoted(temp + QStringLiteral("scgi")), quoted(viewerRoot));

    QFile file(configurationFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

void WebserverLayout::start() const
{
    if (executable.isEmpty() || !writeConfiguration())
        return;
    QProcess::startDetached(executable, arguments({}), prefix);
}

void WebserverLayout::stop() const
{
    if (executable.isEmpty())
        return;
    QProcess::startDetached(executable, arguments({QStringLiteral("-s"), QStringLiteral("stop")}), prefix);
}
