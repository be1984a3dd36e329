#include "recordfile.h"

#include <QFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace {

// Longest file name that the common file systems hold, in UTF-16 code
// units and in the bytes it is stored as.
const qsizetype longestFileName = 255;

// Characters that no file name can hold on one of the systems the program
// runs on; with one of them the record could land under another name.
bool unfitForFileName(QChar p_c)
{
    return p_c.unicode() < 0x20 || p_c == u'<' || p_c == u'>' || p_c == u'"' || p_c == u'|' || p_c == u'?'
        || p_c == u'*';
}

std::filesystem::path fileSystemPath(const QString &p_name)
{
    return std::filesystem::path(p_name.toStdU16String());
}

} // namespace

std::optional<QString> recordFileName(const QJsonObject &p_desk)
{
    // The name and key come from the service: whatever they hold, the record
    // is "<name>_<key>.json" directly in the working directory, or not written.
    QString name = p_desk.value(QStringLiteral("name")).toString() + QLatin1Char('_')
        + p_desk.value(QStringLiteral("key")).toString() + QStringLiteral(".json");
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c == u':')
            c = u'_';
        else if (unfitForFileName(c))
            return std::nullopt;
    }
    // Stored as it reads (no lone surrogate turned into another character)
    // and not too long to be stored at all.
    const QByteArray stored = QFile::encodeName(name);
    if (QFile::decodeName(stored) != name || name.size() > longestFileName || stored.size() > longestFileName)
        return std::nullopt;
    return name;
}

bool writeRecordFile(const QString &p_fileName, const QByteArray &p_content)
{
    // Made 0600 in the same folder, so that the rename cannot cross devices.
    QTemporaryFile file(QStringLiteral("./.tervalo-record-XXXXXX"));
    if (!file.open())
        return false;
    file.setTextModeEnabled(true);
    if (file.write(p_content) != p_content.size() || !file.flush())
        return false;
    file.close();

    std::error_code error;
    std::filesystem::rename(fileSystemPath(file.fileName()), fileSystemPath(p_fileName), error);
    if (error)
        return false;
    file.setAutoRemove(false);
    return true;
}
