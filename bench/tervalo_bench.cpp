// Measures the device lists of the real main window and shows a bare Qt Quick
// window to compare idle costs with. Prints figures as "key=value" lines, one
// as soon as it is measured, and never judges them.
//
//   tervalo_bench lists N   N support requests and N pairings, through the
//                           root functions the desk controller calls
//   tervalo_bench bare      a bare Qt Quick window that runs until it is ended

#include "assistivetechnology.h"
#include "listfeeder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int frameTimeoutMs = 600000;

void print(const char *p_key, double p_value)
{
    std::printf("%s=%.3f\n", p_key, p_value);
    std::fflush(stdout);
}

void printText(const char *p_key, const QString &p_value)
{
    std::printf("%s=%s\n", p_key, qPrintable(p_value));
    std::fflush(stdout);
}

double residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// Asks for a frame and waits until it has been swapped to the screen, so that
// everything pending before it (polish, layouts, sync) has run.
bool waitForFrame(QQuickWindow *p_window)
{
    QEventLoop loop;
    bool swapped = false;
    const auto connection = QObject::connect(p_window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(frameTimeoutMs, &loop, &QEventLoop::quit);
    p_window->update();
    loop.exec();
    QObject::disconnect(connection);
    return swapped;
}

// Lets the window come to rest: two frames, and nothing posted left over.
void settle(QQuickWindow *p_window)
{
    waitForFrame(p_window);
    waitForFrame(p_window);
    QCoreApplication::processEvents();
}

double elapsedMs(const QElapsedTimer &p_timer)
{
    return p_timer.nsecsElapsed() / 1e6;
}

// The median of a few runs: at least one, at most five, fewer once they have
// taken three seconds together.
double medianMs(QQuickWindow *p_window, const std::function<void()> &p_run)
{
    std::vector<double> times;
    double total = 0;
    while (times.size() < 5 && (times.empty() || total < 3000)) {
        QElapsedTimer timer;
        timer.start();
        p_run();
        times.push_back(elapsedMs(timer));
        total += times.back();
        settle(p_window);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Fleet
{
    int size = 0;

    QString requestClient(int i) const { return QStringLiteral("sr-client-%1").arg(i); }
    QString pairingClient(int i) const { return QStringLiteral("pair-client-%1").arg(i); }

    void reportSupportRequests(ListFeeder &p_feeder) const
    {
        for (int i = 0; i < size; ++i) {
            emit p_feeder.supportRequestAdded(
                QStringLiteral("SN-R%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("PN-4711-A"),
                QStringLiteral("Linux 6.1.0"), QStringLiteral("3.2.1"), QStringLiteral("2027.03"),
                QStringLiteral("Screen stays black, request %1").arg(i), requestClient(i),
                QStringLiteral("sr-connection-%1").arg(i), i % 3 != 0);
        }
    }

    void reportPairings(ListFeeder &p_feeder) const
    {
        for (int i = 0; i < size; ++i) {
            emit p_feeder.pairingReceived(
                QStringLiteral("SN-P%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("PN-0815-B"),
                QStringLiteral("Windows 10 IoT"), QStringLiteral("2.7.9"), QStringLiteral("2026.11"),
                pairingClient(i), QStringLiteral("pair-connection-%1").arg(i), i % 2 == 0);
        }
    }

    // What one desk-session poll reports when no device has a session:
    // the count, then every listed client idle, pairings first.
    void reportSessionFlags(ListFeeder &p_feeder) const
    {
        emit p_feeder.activeSessionsChanged(0);
        for (int i = 0; i < size; ++i)
            emit p_feeder.clientHasActiveSession(pairingClient(i), false);
        for (int i = 0; i < size; ++i)
            emit p_feeder.clientHasActiveSession(requestClient(i), false);
    }
};

// Types into the support requests' filter as the agent does, a key at a time:
// "4" (a tenth of the rows), "42", "42x" (none), then three backspaces back to
// all of them. Each keystroke is timed until the window has swapped its next
// frame; prints the median and the sum of the six.
bool measureFilter(QQuickWindow *p_window)
{
    auto *field = p_window->findChild<QQuickItem *>(QStringLiteral("requestFilter"));
    if (!field) {
        std::fprintf(stderr, "the window has no requestFilter\n");
        return false;
    }
    field->forceActiveFocus();
    settle(p_window);
    const std::pair<int, QString> keys[] = {{Qt::Key_4, QStringLiteral("4")}, {Qt::Key_2, QStringLiteral("2")},
                                            {Qt::Key_X, QStringLiteral("x")}, {Qt::Key_Backspace, QString()},
                                            {Qt::Key_Backspace, QString()}, {Qt::Key_Backspace, QString()}};
    std::vector<double> times;
    for (const auto &[key, text] : keys) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(p_window, &press);
        QCoreApplication::sendEvent(p_window, &release);
        if (!waitForFrame(p_window)) {
            std::fprintf(stderr, "no frame within %d ms of a filter keystroke\n", frameTimeoutMs);
            return false;
        }
        times.push_back(elapsedMs(timer));
        settle(p_window);
    }
    if (!field->property("text").toString().isEmpty()) {
        std::fprintf(stderr, "the filter did not take the keystrokes\n");
        return false;
    }
    double total = 0;
    for (const double time : times)
        total += time;
    std::sort(times.begin(), times.end());
    print("filter_keystroke_ms", (times[2] + times[3]) / 2);
    print("filter_keystrokes_total_ms", total);
    return true;
}

int runLists(int p_size)
{
    AssistiveTechnology::registerInQml();
    QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window) {
        std::fprintf(stderr, "qrc:/qml/main.qml has no window as its root\n");
        return 1;
    }
    ListFeeder feeder(window);
    if (!feeder.isWired()) {
        std::fprintf(stderr, "the window lacks a root function the desk controller calls\n");
        return 1;
    }
    window->show();
    QMetaObject::invokeMethod(window, "setStoredSupportDeskKey", Q_ARG(QString, QStringLiteral("bench-desk")));
    emit feeder.deskDetailsChanged(QStringLiteral("Bench Desk"), QStringLiteral("+49 30 1234567"),
                                   QStringLiteral("Bench GmbH"), QStringLiteral("C-1"),
                                   QStringLiteral("bench@desk.test"), 2, true);
    settle(window);

    const Fleet fleet{p_size};
    const double residentBefore = residentKiB();

    QElapsedTimer timer;
    timer.start();
    fleet.reportSupportRequests(feeder);
    fleet.reportPairings(feeder);
    print("first_report_calls_ms", elapsedMs(timer));
    if (!waitForFrame(window)) {
        std::fprintf(stderr, "no frame within %d ms of the first report\n", frameTimeoutMs);
        return 1;
    }
    print("first_report_ms", elapsedMs(timer));
    const double residentAfter = residentKiB();
    print("resident_before_rows_mib", residentBefore / 1024);
    print("resident_after_rows_mib", residentAfter / 1024);
    print("resident_per_row_kib", (residentAfter - residentBefore) / (2.0 * p_size));
    settle(window);

    print("repeat_report_ms", medianMs(window, [&] { fleet.reportSupportRequests(feeder); }));
    print("repeat_report_pairings_ms", medianMs(window, [&] { fleet.reportPairings(feeder); }));
    print("session_flags_ms", medianMs(window, [&] { fleet.reportSessionFlags(feeder); }));
    if (!measureFilter(window))
        return 1;

    // Shows that the rows were really made.
    if (const QObject *footer = window->findChild<QObject *>(QStringLiteral("footerSupportRequests")))
        printText("footer", footer->property("text").toString());
    return 0;
}

int runBare()
{
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 1024; height: 768; visible: true; title: \"bare\"\n"
                    "    Text { anchors.centerIn: parent; text: \"bare Qt Quick window\" } }\n");
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window)
        return 1;
    if (waitForFrame(window))
        printText("ready", QStringLiteral("bare"));
    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    bool sizeRead = false;
    const int size = arguments.value(2).toInt(&sizeRead);
    if (mode == QLatin1String("lists") && sizeRead && size > 0)
        return runLists(size);
    if (mode == QLatin1String("bare"))
        return runBare();
    std::fprintf(stderr, "usage: %s lists N | bare\n", argv[0]);
    return 2;
}
