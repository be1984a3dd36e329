/*
 * Setup and lookup helpers shared by the desk tests, plus the two waiting methods of
 * DeskUnderTest. Both setup functions isolate the user folders and put a do-nothing script first
 * on PATH before writing settings, so they must run before anything reads the configuration.
 * forgetDesk and storedValue open user-scope INI settings under "Tervalo". The other helpers
 * filter the seed and request log, or turn recorded root calls into one-line texts.
 */
#include "deskharness.h"

#include "standindirectoryservice.h"
#include "testenvironment.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Upper bound for each wait on the root; qWaitFor keeps processing events until then.
const int waitMs = 20000;

} // namespace

namespace DeskHarness {
namespace {

// Writes a script that exits 0 at once into a temporary folder and puts that folder first on PATH,
// so a PATH lookup of that name finds the script.
void hideWebServer()
{
    // Static, so the folder outlives the call while PATH still points at it; a second call reuses
    // it and prepends it again.
    static QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("nginx"));
    QFile file(script);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
    }
    // The execute bit lets the script be run through PATH.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + qgetenv("PATH"));
}

QSettings openSettings()
{
    return {QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tervalo"), QStringLiteral("Tervalo")};
}

} // namespace

bool setUpProcess(StandInDirectoryService &p_service, const QString &p_seedFile, const QString &p_baseUrl)
{
    TestEnvironment::isolateUserFolders();
    hideWebServer();
    if (!p_service.start(p_seedFile))
        return false;
    QVariantMap settings = p_service.settingsFor(p_service.seed());
    if (!p_baseUrl.isEmpty())
        settings.insert(QStringLiteral("ServiceBaseUrl"), p_baseUrl);
    TestEnvironment::writeSettings(settings);
    p_service.trustCa();
    // Read now, while the file holds the values.
    return !Utility::apiKeyId().isEmpty();
}

void setUpProcessWithoutService(const QString &p_baseUrl)
{
    TestEnvironment::isolateUserFolders();
    hideWebServer();
    TestEnvironment::writeSettings({{QStringLiteral("ServiceBaseUrl"), p_baseUrl},
                                    {QStringLiteral("ServiceApiKeyId"), QStringLiteral("key-id")},
                                    {QStringLiteral("ServiceApiSecret"), QStringLiteral("secret")},
                                    {QStringLiteral("DeskSecretKey"), QStringLiteral("desk-key")},
                                    {QStringLiteral("PasswordHashKey"), QStringLiteral("hash-key")}});
    // The result is ignored; the call is made so the settings are read now, as at the end of
    // setUpProcess.
    Utility::apiKeyId();
}

// Removes only these two keys and syncs, so the file no longer has them when the caller goes on.
void forgetDesk()
{
    QSettings settings = openSettings();
    settings.remove(QStringLiteral("SupportDeskKey"));
    settings.remove(QStringLiteral("PasswordHash"));
    settings.sync();
}

QVariant storedValue(const QString &p_key)
{
    return openSettings().value(p_key);
}

// The first desk whose "key" equals p_key wins; with no match, or no "desks" array, an empty
// object is returned.
QJsonObject deskOf(const QJsonObject &p_seed, const QString &p_key)
{
    const QJsonArray desks = p_seed.value(QStringLiteral("desks")).toArray();
    for (const QJsonValue &desk : desks) {
        if (desk.toObject().value(QStringLiteral("key")).toString() == p_key)
            return desk.toObject();
    }
    return {};
}

QJsonArray requestsTo(const QJsonArray &p_log, const QString &p_method, const QString &p_path)
{
    QJsonArray matching;
    for (const QJsonValue &request : p_log) {
        const QJsonObject r = request.toObject();
        if (r.value(QStringLiteral("method")).toString() == p_method
            && r.value(QStringLiteral("path")).toString() == p_path)
            matching.append(r);
    }
    return matching;
}

// If two sent names differ only in case, the one later in key order overwrites the other.
QJsonObject headersOf(const QJsonObject &p_request)
{
    // Header names in the log are as sent; the tests look them up in one case.
    QJsonObject headers;
    const QJsonObject sent = p_request.value(QStringLiteral("headers")).toObject();
    for (auto it = sent.begin(); it != sent.end(); ++it)
        headers.insert(it.key().toLower(), it.value());
    return headers;
}

// Bools become "true" or "false"; e.g. ("setDeskDetails", {"a", true}) gives "setDeskDetails: a |
// true".
QString callText(const QString &p_function, const QVariantList &p_arguments)
{
    QStringList arguments;
    for (const QVariant &argument : p_arguments) {
        arguments.append(argument.typeId() == QMetaType::Bool
                             ? (argument.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                             : argument.toString());
    }
    return p_function + QStringLiteral(": ") + arguments.join(QStringLiteral(" | "));
}

QStringList callTexts(const RecordingRoot &p_root, const QStringList &p_functions)
{
    QStringList texts;
    for (const RecordingRoot::Call &call : p_root.calls) {
        if (p_functions.contains(call.function))
            texts.append(callText(call.function, call.arguments));
    }
    return texts;
}

} // namespace DeskHarness

// Counting first means only a setDeskDetails call made after this key and password counts. Returns
// false on timeout; otherwise the newest call's last argument, read as a bool.
bool DeskUnderTest::validate(const QString &p_key, const QString &p_password)
{
    const qsizetype before = root.callsOf(QStringLiteral("setDeskDetails")).size();
    controller.passwordEntered(p_password);
    controller.supportDeskKeyChangedByUser(p_key);
    if (!QTest::qWaitFor([&] { return root.callsOf(QStringLiteral("setDeskDetails")).size() > before; },
                         waitMs))
        return false;
    return root.callsOf(QStringLiteral("setDeskDetails")).last().last().toBool();
}

// Counts every call so far, so calls made before this wait count too.
bool DeskUnderTest::waitForCalls(const QString &p_function, int p_count)
{
    return QTest::qWaitFor([&] { return root.callsOf(p_function).size() >= p_count; }, waitMs);
}
