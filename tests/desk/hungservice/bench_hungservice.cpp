// Runs a controller with a valid desk and one followed session against a
// stand-in that accepts every request and never answers, while the lists
// are refreshed every two seconds as the window does, and prints at every
// sample: the resident memory and the heap, the requests the service has
// received, the replies still under way, the network managers and the
// messages shown so far. At the end the service answers again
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
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <algorithm>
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

    if (hung)
        service.addOverride({{u"path"_s, u"/v1/.*"_s}, {u"hang"_s, true}, {u"times"_s, -1}});
    QElapsedTimer clock;
    clock.start();

    QTimer lists;
    QObject::connect(&lists, &QTimer::timeout, &app, [&] {
        desk.controller.requestSupportRequests();
        desk.controller.requestPairings();
    });
    lists.start(2000);

    std::printf("%s service, %d min; polls: 1 desk-sessions/s, 1 session-state/s; lists: 2 every 2 s\n",
                hung ? "hung" : "answering", minutes);
    std::printf("%6s %9s %9s %14s %10s %9s %9s\n", "s", "RSS KiB", "heap KiB", "requests sent", "under way",
                "managers", "messages");
    const auto sample = [&] {
        const QList<QNetworkReply *> replies = desk.controller.findChildren<QNetworkReply *>();
        const qsizetype underWay = std::count_if(replies.cbegin(), replies.cend(),
                                                 [](const QNetworkReply *p_reply) { return !p_reply->isFinished(); });
        std::printf("%6lld %9lld %9lld %14lld %10lld %9lld %9lld\n", clock.elapsed() / 1000, residentKiB(),
                    heapInUseKiB(), qint64(service.requests().size()), qint64(underWay),
                    qint64(desk.controller.findChildren<QNetworkAccessManager *>().size()),
                    qint64(desk.root.callsOf(u"showMessage"_s).size()));
        std::fflush(stdout);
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
    // A poll still hanging holds its route until its deadline.
    const bool recovered = QTest::qWaitFor(
        [&] { return !desk.root.callsOf(u"activeSessionsUpdated"_s).isEmpty(); }, 40000);
    std::printf("service answers again: desk sessions polled after %lld ms%s\n", recovery.elapsed(),
                recovered ? "" : " (not within 40 s)");
    return recovered ? 0 : 1;
}
