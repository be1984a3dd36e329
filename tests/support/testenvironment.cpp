/*
 * Keeps the tests' user folders and settings inside one temporary folder that lasts as long as the
 * process: isolateUserFolders points the XDG variables at it, and each settings helper opens a
 * fresh user-scope INI QSettings, so isolation must happen first for them to land there.
 */
#include "testenvironment.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace TestEnvironment {
namespace {

QTemporaryDir &home()
{
    // A function-local static, so the folder is made on the first call and removed only at process
    // exit.
    static QTemporaryDir dir;
    return dir;
}

std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Tervalo"), QStringLiteral("Tervalo"));
}

} // namespace

void isolateUserFolders()
{
    const QString root = home().path();
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    // Owner-only access, as QStandardPaths expects of a runtime folder.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString settingsFile()
{
    return openSettings()->fileName();
}

void writeSettings(const QVariantMap &p_values)
{
    const auto s = openSettings();
    for (auto it = p_values.cbegin(); it != p_values.cend(); ++it)
        s->setValue(it.key(), it.value());
    // Writes to disk now so other readers see the values at once.
    s->sync();
}

void clearSettings()
{
    // Through QSettings, so that its in-process cache forgets the values too.
    const auto s = openSettings();
    s->clear();
    s->sync();
}

} // namespace TestEnvironment
