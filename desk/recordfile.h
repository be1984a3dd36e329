#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The desk record file that a confirmed password change leaves in the working
// directory: "<name>_<key>.json" from the service's desk record.

// The file name for a desk record, or nothing when its name and key cannot
// make one directly in the working directory.
std::optional<QString> recordFileName(const QJsonObject &p_desk);

// Writes p_content to p_fileName beside it first and renames it over the old
// file: a kill at any moment leaves the old record or the new one whole, and
// a link of that name is replaced, never followed. The file is the user's
// alone. A temporary record that a killed writer left behind goes at the
// next write. Returns why the new record is not in place, or an empty text
// when it is.
QString writeRecordFile(const QString &p_fileName, const QByteArray &p_content);
