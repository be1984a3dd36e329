#pragma once

#include "recordingroot.h"
#include "tervalo.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class StandInDirectoryService;

// The set-up shared by the tests of the session calls: a stand-in directory
// service, and a desk controller on a recording root whose desk that service
// has validated.
namespace ValidDesk {

// Once per process, before anything reads the configuration: isolated user
// folders, an nginx that does nothing first on PATH (so no controller starts
// a real web server), the stand-in started with p_seedFile, its settings
// and its CA.
bool prepare(StandInDirectoryService &p_service, const QString &p_seedFile);

// The first desk of the service's seed.
QJsonObject desk(const StandInDirectoryService &p_service);

struct Controller
{
    std::unique_ptr<RecordingRoot> root;
    std::unique_ptr<Tervalo> tervalo;

    // The controller goes first: the root outlives it, as the window does.
    void close()
    {
        tervalo.reset();
        root.reset();
    }
};

// A controller whose desk is valid: the password hash is stored, the key is
// confirmed through the root, and the lookup has succeeded. Empty on failure.
Controller open(const StandInDirectoryService &p_service);

// The arguments of every call of p_function, each joined to one text with
// "|"; makes whole sequences easy to compare.
QStringList calls(const RecordingRoot &p_root, const QString &p_function);

// Changes the stand-in's state from another process while this thread waits
// for it, so that no network reply of the controller is handled meanwhile.
bool controlWithoutEvents(const StandInDirectoryService &p_service, const QString &p_path,
                          const QJsonObject &p_body);

} // namespace ValidDesk
