#include "recordfile.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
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

// Names that no record file can have: a record's name ends in ".json".
const QString temporaryPrefix = QStringLiteral(".tervalo-record-");
const QString turnFile = QStringLiteral("./.tervalo-record.lock");

// Each holds a whole desk record, password hash and all.
void removeLeftovers()
{
    const QStringList leftovers = QDir::current().entryList({temporaryPrefix + QLatin1Char('*')},
                                                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &leftover : leftovers)
        QFile::remove(leftover);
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

QString writeRecordFile(const QString &p_fileName, const QByteArray &p_content)
{
    // Writers in this folder, of any instance, take turns; so a temporary
    // record found while holding the turn belongs to a writer that was killed.
    // Without the turn the record is still written.
    QLockFile turn(turnFile);
    if (turn.tryLock(2000))
        removeLeftovers();

    // Made 0600 in the same folder, so that the rename cannot cross devices.
    QTemporaryFile file(QStringLiteral("./") + temporaryPrefix + QStringLiteral("XXXXXX"));
    if (!file.open())
        return file.errorString();
    file.setTextModeEnabled(true);
    if (file.write(p_content) != p_content.size() || !file.flush())
        return file.errorString();
    file.close();

    std::error_code error;
    std::filesystem::rename(fileSystemPath(file.fileName()), fileSystemPath(p_fileName), error);
    if (error)
        return QString::fromStdString(error.message());
    file.setAutoRemove(false);
    return QString();
}
