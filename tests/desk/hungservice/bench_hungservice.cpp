// Runs a controller with a valid desk and one followed session against a
// stand-in that accepts every request and never answers, while the lists
// are refreshed every two seconds as the window does, and prints at every
// sample: the requests sent and finished so far by kind, those still
// pending, and the resident memory. At the end the service answers again
// and the time until the desk's sessions are polled once more is printed.
//
//   bench_hungservice [minutes (10)] [seconds between samples (30)] [answering]
//
// With "answering" the service is not hung: the same traffic, for comparison.

#include "deskharness.h"
#include "standindirectoryservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Bytes handed out by malloc and not freed, whatever the process holds.
qint64 heapInUseKiB()
{
    return qint64(mallinfo2().uordblks / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int minutes = arguments.size() > 1 ? arguments.at(1).toInt() : 10;
    const int sampleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 30;
    const bool hung = arguments.value(3) != u"answering"_s;

    StandInDirectoryService service;
    if (!DeskHarness::setUpProcess(service, QStringLiteral(HUNG_SEED)))
        return 1;
    DeskUnderTest desk;
    if (!desk.validate(u"session-desk"_s, u"open sesame"_s))
        return 1;
    desk.controller.initiateSupportSession(u"conn-a"_s, u"bench"_s);
    if (!desk.waitForCalls(u"updateSessionState"_s, 1))
        return 1;

    // Finished requests by kind, counted from the calls' own signals.
    QMap<QString, qint64> finished;
    QObject::connect(&desk.controller, &Tervalo::showMessage, &app,
                     [&](const QString &p_title) { ++finished[p_title]; });

    if (hung)
        service.addOverride({{u"path"_s, u"/v1/.*"_s}, {u"hang"_s, true}, {u"times"_s, -1}});
    QElapsedTimer clock;
    clock.start();

    qint64 listsSent = 0;
    QTimer lists;
    QObject::connect(&lists, &QTimer::timeout, &app, [&] {
        desk.controller.requestSupportRequests();
        desk.controller.requestPairings();
        ++listsSent;
    });
    lists.start(2000);

    std::printf("%s service, %d min; polls: 1 desk-sessions/s, 1 session-state/s; lists: 2 every 2 s\n",
                hung ? "hung" : "answering (done: failed requests only)", minutes);
    std::printf("%6s %9s %9s %22s %22s %22s %9s\n", "s", "RSS KiB", "heap KiB", "desk polls sent/done", "state polls sent/done",
                "lists sent/done", "pending");
    const auto sample = [&] {
        const qint64 seconds = clock.elapsed() / 1000;
        // Each poll timer sends one request a second while the desk is valid
        // (one session is followed); the bench sends the lists itself.
        const qint64 deskPolls = seconds;
        const qint64 statePolls = seconds;
        const qint64 deskDone = finished.value(u"Poll Session "_s);
        const qint64 stateDone = finished.value(u"Poll Session State"_s);
        const qint64 listsDone = finished.value(u"Request Support Requests"_s) + finished.value(u"Request Pairings"_s);
        const qint64 pending = (deskPolls - deskDone) + (statePolls - stateDone) + (2 * listsSent - listsDone);
        std::printf("%6lld %9lld %9lld %10lld/%-11lld %10lld/%-11lld %10lld/%-11lld %9lld\n", seconds, residentKiB(), heapInUseKiB(),
                    deskPolls, deskDone, statePolls, stateDone, 2 * listsSent, listsDone, pending);
        std::fflush(stdout);
        // The recording root would otherwise grow with every call.
        desk.root.calls.clear();
    };
    sample();
    QTimer samples;
    QObject::connect(&samples, &QTimer::timeout, &app, sample);
    samples.start(sampleSeconds * 1000);

    QTest::qWait(minutes * 60 * 1000);
    samples.stop();
    sample();

    lists.stop();
    service.clearOverrides();
    desk.root.calls.clear();
    QElapsedTimer recovery;
    recovery.start();
    const bool recovered = desk.waitForCalls(u"activeSessionsUpdated"_s, 1);
    std::printf("service answers again: desk sessions polled after %lld ms%s\n", recovery.elapsed(),
                recovered ? "" : " (not within 20 s)");
    return recovered ? 0 : 1;
}
