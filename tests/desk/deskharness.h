#pragma once

#include "recordingroot.h"
#include "tervalo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class StandInDirectoryService;

// What the desk tests share: a process set up against the stand-in
// directory service, and a controller wired to a recording root.
namespace DeskHarness {

// For initTestCase, before anything reads the configuration: isolated user
// folders, a do-nothing web server, the stand-in started with the seed and
// trusted, and the program configured for it, at p_baseUrl when one is
// given (a proxy in front of it).
bool setUpProcess(StandInDirectoryService &p_service, const QString &p_seedFile,
                  const QString &p_baseUrl = QString());

// The same without a service: the program is pointed at p_baseUrl.
void setUpProcessWithoutService(const QString &p_baseUrl);

// Forgets the stored desk key and password hash, keeping the configuration.
void forgetDesk();

QVariant storedValue(const QString &p_key);

// A desk of the seed by its key.
QJsonObject deskOf(const QJsonObject &p_seed, const QString &p_key);

// The requests of the log that went to p_path (matched exactly).
QJsonArray requestsTo(const QJsonArray &p_log, const QString &p_method, const QString &p_path);

QJsonObject headersOf(const QJsonObject &p_request);

// The root's calls of the named functions, oldest first, one text each
// ("function: argument | argument ..."), so that a difference reads plainly.
QStringList callTexts(const RecordingRoot &p_root, const QStringList &p_functions);
QString callText(const QString &p_function, const QVariantList &p_arguments);

} // namespace DeskHarness

// The controller under test and the root it talks to; the root outlives it.
struct DeskUnderTest
{
    RecordingRoot root;
    Tervalo controller{&root};

    // Confirms the key after entering the password, so that exactly one
    // lookup is sent, and waits until the desk is reported valid.
    bool validate(const QString &p_key, const QString &p_password);
    // Waits until the root has received p_count calls of p_function.
    bool waitForCalls(const QString &p_function, int p_count);
};
