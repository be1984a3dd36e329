#pragma once

#include <QString>

// Makes p_folder and every missing folder above it, each the owner's alone
// (0700) whatever the umask; folders that already exist are left as they are.
// False when a folder cannot be made.
bool makePrivateFolders(const QString &p_folder);
