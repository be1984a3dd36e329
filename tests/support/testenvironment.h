#pragma once

#include <QString>
#include <QVariantMap>

namespace TestEnvironment {

// Points the user's configuration and data folders at a temporary folder
// that lives as long as the process, so tests never touch real settings.
// Call before the first QSettings or QStandardPaths use.
void isolateUserFolders();

// The settings file the program reads and writes.
QString settingsFile();

// Writes values at the top level of the program's settings file.
void writeSettings(const QVariantMap &p_values);

// Empties the settings file.
void clearSettings();

} // namespace TestEnvironment
