#include "webserverlayout.h"

#include "privatefolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A string for nginx's configuration. nginx expands variables in some
// directives (root among them) and has no escape for "$", so a "$" is
// written through a variable that holds one.
QString quoted(QString p_text)
{
    p_text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('$'), QStringLiteral("${tervalo_dollar}"));
    return QLatin1Char('"') + p_text + QLatin1Char('"');
}

// Started by root, nginx hands its workers to "nobody", who may not enter
// the folders of a root user; they run as whoever started the program.
QString userDirective()
{
    if (::geteuid() != 0)
        return {};
    const passwd *user = ::getpwuid(::geteuid());
    const group *userGroup = ::getgrgid(::getegid());
    if (!user || !userGroup)
        return {};
    return QStringLiteral("user %1 %2;\n")
        .arg(quoted(QString::fromLocal8Bit(user->pw_name)), quoted(QString::fromLocal8Bit(userGroup->gr_name)));
}

// nginx creates its log and pid file readable by all; made beforehand they
// keep the owner-only mode.
bool makePrivateFile(const QString &p_file)
{
    QFile file(p_file);
    if (!file.exists() && !file.open(QIODevice::WriteOnly, ownerOnlyFile))
        return false;
    return file.setPermissions(ownerOnlyFile);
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
    const QString temp = prefix + QStringLiteral("/temp");
    if (!makePrivateFolders(temp) || !QFile::setPermissions(prefix, ownerOnlyFolder)
        || !QFile::setPermissions(temp, ownerOnlyFolder))
        return false;
    if (!makePrivateFile(prefix + QStringLiteral("/error.log"))
        || !makePrivateFile(prefix + QStringLiteral("/nginx.pid")))
        return false;

    // Paths other than the viewer's are relative to the -p prefix, so the
    // folder's name never needs quoting. Errors of requests go nowhere: nginx
    // writes the request line, and with it the viewer's access token.
    const QString text = QStringLiteral(
        "# Written by Tervalo at every start.\n"
        "%1"
        "worker_processes 1;\n"
        "pid nginx.pid;\n"
        "error_log error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "    access_log off;\n"
        "    error_log /dev/null;\n"
        "    client_body_temp_path temp/body;\n"
        "    proxy_temp_path temp/proxy;\n"
        "    fastcgi_temp_path temp/fastcgi;\n"
        "    uwsgi_temp_path temp/uwsgi;\n"
        "    scgi_temp_path temp/scgi;\n"
        "    geo $tervalo_dollar { default \"$\"; }\n"
        "    types { text/html html; application/javascript js; text/css css; }\n"
        "    default_type application/octet-stream;\n"
        "    server {\n"
        "        listen 127.0.0.1:8181;\n"
        "        root %2;\n"
        "        index index.html;\n"
        "    }\n"
        "}\n")
        .arg(userDirective(), quoted(viewerRoot));

    QFile file(configurationFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text, ownerOnlyFile)
        || !file.setPermissions(ownerOnlyFile))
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
