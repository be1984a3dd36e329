/*
 * Checks the start-up test hook against four kinds of plug-in folder by running the hook in a
 * child copy of this same test binary. The child installs a message recorder, calls the hook with
 * port 5009, and prints one compact JSON report: the recorded messages, the override cursor shape
 * or -1, and whether the plug-in library is still loaded. The parent points LD_LIBRARY_PATH at the
 * row's folder, parses that report from the child's standard output, and compares it with the
 * row's expected lines, cursor and load state. main takes the child role when the first argument
 * is --run-hook.
 */
#include "testhook.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <dlfcn.h>

// A loaded plug-in and the override cursor last for the whole process, so
// each case runs the hook in a child process of its own, with
// LD_LIBRARY_PATH pointing at a folder with one kind of "SquishPlugin".

namespace {

// Filled only in the child, by recordMessage, and serialised into the report once the hook has
// returned.
QJsonArray messages;

// Keeps type, category, text and whether a file or line was attached. The parent then requires
// that every message be a debug message in category "default" with no location.
void recordMessage(QtMsgType p_type, const QMessageLogContext &p_context, const QString &p_message)
{
    messages.append(QJsonObject{
        {QStringLiteral("type"), int(p_type)},
        {QStringLiteral("category"), QString::fromLatin1(p_context.category)},
        {QStringLiteral("hasLocation"), p_context.file != nullptr || p_context.line != 0},
        {QStringLiteral("text"), p_message},
    });
}

// The child: runs the hook the way start-up does and reports what it saw.
int runHook(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Installed only around the hook, so the report holds the hook's messages and none that come
    // before or after.
    qInstallMessageHandler(recordMessage);
    Utility::loadTestHook(5009);
    qInstallMessageHandler(nullptr);

    // With an opened port the test expects a pointing-hand override cursor. In every other case it
    // expects none, which is reported as -1.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this checks
    // whether it stayed loaded without loading it.
    void *stillLoaded = dlopen("libSquishPlugin.so.1", RTLD_LAZY | RTLD_NOLOAD);
    const QJsonObject report{
        {QStringLiteral("messages"), messages},
        {QStringLiteral("cursor"), cursor ? int(cursor->shape()) : -1},
        {QStringLiteral("stillLoaded"), stillLoaded != nullptr},
    };
    // The parent parses the whole of standard output as one JSON document. If the output does not
    // parse, it gets an empty object, and the comparisons fail on an empty message list.
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

class TestHookTest : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
};

void TestHookTest::outcomes_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<bool>("loaded");

    // Each row gives the folder under the plug-in directory, the debug lines in order, the cursor
    // shape, and whether the library stays loaded. Here no library is found, so there is a single
    // failure line and nothing is loaded.
    QTest::newRow("no library") << QStringLiteral("none")
                                << QStringList{QStringLiteral(" FAILED to load Squish Plugin")} << -1 << false;
    QTest::newRow("no entry") << QStringLiteral("noentry")
                              << QStringList{QStringLiteral("Squish Plugin loaded"),
                                             QStringLiteral("Squish FAILED to Initialize Plugin")}
                              << -1 << true;
    QTest::newRow("port refused") << QStringLiteral("refuses")
                                  << QStringList{QStringLiteral("Squish Plugin loaded"),
                                                 QStringLiteral("Squish Plugin Initialized"),
                                                 QStringLiteral("Squish FAILED to open Port:  5009")}
                                  << -1 << true;
    QTest::newRow("port opened") << QStringLiteral("opens")
                                 << QStringList{QStringLiteral("Squish Plugin loaded"),
                                                QStringLiteral("Squish Plugin Initialized"),
                                                QStringLiteral("Squish opened Port:  5009")}
                                 << int(Qt::PointingHandCursor) << true;
}

void TestHookTest::outcomes()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, lines);
    QFETCH(int, cursor);
    QFETCH(bool, loaded);

    // The row's folder goes in front of any inherited path, so the loader finds that folder's
    // library first. Offscreen lets QGuiApplication start without a display. Removing the logging
    // rules keeps debug messages on, so they reach the recorder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString libraryPath = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TERVALO_SQUISH_PLUGINS_DIR "/") + folder
                           + (libraryPath.isEmpty() ? QString() : u':' + libraryPath));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));

    QProcess child;
    child.setProcessEnvironment(environment);
    // A fresh process per row, so no row sees a plug-in or cursor left over from another.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run-hook")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    QStringList texts;
    for (const QJsonValue &value : report.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject message = value.toObject();
        texts.append(message.value(QStringLiteral("text")).toString());
        QCOMPARE(message.value(QStringLiteral("type")).toInt(), int(QtDebugMsg));
        QCOMPARE(message.value(QStringLiteral("category")).toString(), QStringLiteral("default"));
        QCOMPARE(message.value(QStringLiteral("hasLocation")).toBool(), false);
    }
    QCOMPARE(texts, lines);
    QCOMPARE(report.value(QStringLiteral("cursor")).toInt(), cursor);
    QCOMPARE(report.value(QStringLiteral("stillLoaded")).toBool(), loaded);
}

int main(int argc, char **argv)
{
    // The child role is chosen before any application object exists, because runHook builds its
    // own QGuiApplication.
    if (argc > 1 && qstrcmp(argv[1], "--run-hook") == 0)
        return runHook(argc, argv);

    QCoreApplication app(argc, argv);
    TestHookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_testhook.moc"
