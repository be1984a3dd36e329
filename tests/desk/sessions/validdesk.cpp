#include "validdesk.h"

#include "deskharness.h"
#include "standindirectoryservice.h"
#include "testenvironment.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace ValidDesk {
namespace {

// How long open waits for the root to record a valid desk.
const int lookupTimeoutMs = 20000;

} // namespace

bool prepare(StandInDirectoryService &p_service, const QString &p_seedFile)
{
    // The key ids are compared only after set-up succeeded, and a mismatch fails the whole
    // preparation.
    return DeskHarness::setUpProcess(p_service, p_seedFile)
        && Utility::apiKeyId() == p_service.apiKeyId();
}

QJsonObject desk(const StandInDirectoryService &p_service)
{
    return p_service.seed().value(QStringLiteral("desks")).toArray().first().toObject();
}

Controller open(const StandInDirectoryService &p_service)
{
    const QJsonObject seedDesk = desk(p_service);
    TestEnvironment::writeSettings(
        {{QStringLiteral("PasswordHash"),
          Utility::hashPassword(seedDesk.value(QStringLiteral("password")).toString())}});

    Controller controller;
    controller.root = std::make_unique<RecordingRoot>();
    controller.tervalo = std::make_unique<Tervalo>(controller.root.get());
    // The key goes through the root's signal as if the user had entered it, which starts the
    // controller's lookup.
    emit controller.root->supportDeskKeyChanged(seedDesk.value(QStringLiteral("key")).toString());

    RecordingRoot *root = controller.root.get();
    const bool valid = QTest::qWaitFor(
        [root] {
            const QList<QVariantList> details = root->callsOf(QStringLiteral("setDeskDetails"));
            // Index 6 is the bool parameter of setDeskDetails, and only the latest call counts. A
            // call with fewer arguments gives an invalid QVariant, which reads as false.
            return !details.isEmpty() && details.last().value(6).toBool();
        },
        lookupTimeoutMs);
    if (!valid) {
        // On timeout, the recorded function names show how far the lookup got.
        qWarning("The stand-in did not validate the desk: %s",
                 qPrintable(root->functionNames().join(u',')));
        return {};
    }
    return controller;
}

QStringList calls(const RecordingRoot &p_root, const QString &p_function)
{
    QStringList joined;
    for (const QVariantList &arguments : p_root.callsOf(p_function)) {
        QStringList texts;
        for (const QVariant &argument : arguments)
            texts.append(argument.toString());
        // For example, showMessage("A", "B", "") becomes "A|B|".
        joined.append(texts.join(u'|'));
    }
    return joined;
}

bool controlWithoutEvents(const StandInDirectoryService &p_service, const QString &p_path,
                          const QJsonObject &p_body)
{
    // argv[1] to argv[3] are the URL, CA file and JSON body. urllib raises on a refused connection
    // or an HTTP error status, so the process then exits non-zero.
    static const char script[] = R"(import ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[2])
request = urllib.request.Request(sys.argv[1], data=sys.argv[3].encode("utf-8"), method="POST",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, context=context, timeout=30).read()
)";
    QProcess python;
    // The child's stderr goes to the test's own, so a Python traceback shows up in the log.
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), p_service.baseUrl() + p_path,
                  p_service.caFile(),
                  QString::fromUtf8(QJsonDocument(p_body).toJson(QJsonDocument::Compact))});
    // waitForFinished runs no event loop: the controller's replies wait too.
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

} // namespace ValidDesk
