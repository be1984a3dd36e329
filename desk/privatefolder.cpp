#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool makePrivateFolders(const QString &p_folder)
{
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

    // QDir::mkpath would make the parents with the umask's mode.
    QStringList missing;
    for (QString folder = QDir::cleanPath(QFileInfo(p_folder).absoluteFilePath()); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
    }
    for (const QString &folder : std::as_const(missing)) {
        // The mode given to mkdir is narrowed by the umask; set it after.
        if ((!QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir())
            || !QFile::setPermissions(folder, ownerOnly))
            return false;
    }
    return QFileInfo(p_folder).isDir();
}
