#include "standindirectoryservice.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Runs the program itself. Each run gets user folders of its own and the
// nginx stand-in on PATH, which records how the web server was started and
// stopped. The window is closed by a test plug-in loaded through the
// test-automation hook, the one way in that the program offers.

namespace {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString standardOutput;
    QStringList errorLines;
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void closingTheWindowEndsWithStatusZero();
    void quitSignalRunsTheShutDown_data();
    void quitSignalRunsTheShutDown();
    void hangUpIgnoredAtStartStaysIgnored();
    void buildDateIsWhenTheProgramWasBuilt();
    void mainQmlThatDoesNotCompileEndsWithStatusMinusOne();
    void embeddedResources();
    void resourceCompression_data();
    void resourceCompression();

private:
    QProcessEnvironment environment(const QString &p_pluginFolder, bool p_tornDown) const;
    Run run(const QString &p_program, const QString &p_pluginFolder, bool p_tornDown = true);
    void startWithOpenWindow(QProcess &p_process);
    void endsWithItsShutDown(QProcess &p_process);
    QStringList webServerCalls() const;
    // Writes the program's settings file of this run.
    void writeSettings(const QVariantMap &p_values) const;
    QString dataPath(const QString &p_relative) const;

    std::unique_ptr<QTemporaryDir> m_home;
};

void StartupTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    for (const char *folder : {"config", "data", "runtime"})
        QVERIFY(QDir(m_home->path()).mkpath(QString::fromLatin1(folder)));
    QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment StartupTest::environment(const QString &p_pluginFolder, bool p_tornDown) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral(TERVALO_NGINX_STAND_IN_DIR ":")
                                                   + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("TERVALO_NGINX_STAND_IN_LOG"), m_home->filePath(QStringLiteral("nginx.log")));
    QStringList libraryPath{p_pluginFolder, environment.value(QStringLiteral("LD_LIBRARY_PATH"))};
    libraryPath.removeAll(QString());
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath.join(u':'));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!p_tornDown) {
        // The early exit leaves the engine standing on purpose; a sanitizer
        // build must not count that as a leak.
        QStringList options{environment.value(QStringLiteral("ASAN_OPTIONS")), QStringLiteral("detect_leaks=0")};
        options.removeAll(QString());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), options.join(u':'));
    }
    return environment;
}

Run StartupTest::run(const QString &p_program, const QString &p_pluginFolder, bool p_tornDown)
{
    QProcess process;
    process.setProcessEnvironment(environment(p_pluginFolder, p_tornDown));
    process.setWorkingDirectory(m_home->path());
    process.start(p_program, {});
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.errorLines = QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return result;
}

QStringList StartupTest::webServerCalls() const
{
    QFile log(m_home->filePath(QStringLiteral("nginx.log")));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void StartupTest::writeSettings(const QVariantMap &p_values) const
{
    QSettings settings(m_home->filePath(QStringLiteral("config/Tervalo/Tervalo.ini")), QSettings::IniFormat);
    for (auto it = p_values.cbegin(); it != p_values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

QString StartupTest::dataPath(const QString &p_relative) const
{
    return m_home->filePath(QStringLiteral("data/") + p_relative);
}

void StartupTest::closingTheWindowEndsWithStatusZero()
{
    const Run result = run(QStringLiteral(TERVALO_PROGRAM), QStringLiteral(TERVALO_SQUISH_PLUGINS_DIR "/closer"));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);

    // The hook was offered the program's port before the window came up.
    QVERIFY2(result.errorLines.contains(QStringLiteral("Squish opened Port:  5009")),
             qPrintable(result.errorLines.join(u'\n')));

    // What the window had when it was closed: the build date and the icon.
    static const QRegularExpression buildDate(
        QStringLiteral("^buildDate=[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4}$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(buildDate.match(result.standardOutput).hasMatch(), qPrintable(result.standardOutput));
    QVERIFY2(result.standardOutput.contains(QStringLiteral("iconSize=64x58\n")), qPrintable(result.standardOutput));

    // Started once by the controller and stopped once after the event loop;
    // the stand-in runs detached, so its record may trail the exit.
    QTRY_COMPARE_WITH_TIMEOUT(webServerCalls().size(), 2, 20000);
    const QStringList calls = webServerCalls();
    const qsizetype stops = calls.filter(QRegularExpression(QStringLiteral(" -s stop$"))).size();
    QCOMPARE(stops, 1);
    const QString configuration = dataPath(QStringLiteral("Tervalo/webserver/nginx.conf"));
    for (const QString &call : calls)
        QVERIFY2(call.contains(QStringLiteral("-c ") + configuration), qPrintable(call));
    QVERIFY(QFile::exists(configuration));
}

void StartupTest::quitSignalRunsTheShutDown_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void StartupTest::quitSignalRunsTheShutDown()
{
    QFETCH(int, signal);

    QProcess process;
    startWithOpenWindow(process);
    QVERIFY(!QTest::currentTestFailed());

    ::kill(pid_t(process.processId()), signal);
    endsWithItsShutDown(process);
}

void StartupTest::hangUpIgnoredAtStartStaysIgnored()
{
    // A desk that validates, so that the program asks the service for the
    // desk's sessions every second for as long as its event loop runs.
    StandInDirectoryService service;
    QVERIFY(service.start(StandInDirectoryService::demoSeedFile(), false));
    const auto report = qScopeGuard([&service] { service.reportLogIfFailed(); });
    const QJsonObject desk = service.state().value(QStringLiteral("desks")).toArray().first().toObject();
    QVariantMap values = service.settingsFor(service.seed());
    values.insert(QStringLiteral("SupportDeskKey"), desk.value(QStringLiteral("key")).toString());
    values.insert(QStringLiteral("PasswordHash"),
                  desk.value(QStringLiteral("tags")).toObject().value(QStringLiteral("password_hash")).toString());
    writeSettings(values);
    const QString polls = QStringLiteral("/v1/support_desks/%1/support_sessions")
                              .arg(desk.value(QStringLiteral("uuid")).toString());
    const auto pollsSince = [&service, &polls](double p_since) { return service.requestsTo(polls, p_since); };

    // As nohup starts it: the program outlives its terminal.
    const auto previous = std::signal(SIGHUP, SIG_IGN);
    QProcess process;
    startWithOpenWindow(process);
    std::signal(SIGHUP, previous);
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(pollsSince(0) > 0, 60000);

    const double hungUp = StandInDirectoryService::now();
    ::kill(pid_t(process.processId()), SIGHUP);
    // Still polling, a second apart: a program that took the signal would
    // have left its event loop at once, with a poll under way at the most.
    QTRY_VERIFY_WITH_TIMEOUT(pollsSince(hungUp) >= 3 || process.state() == QProcess::NotRunning, 60000);
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(pollsSince(hungUp) >= 3);
    ::kill(pid_t(process.processId()), SIGTERM);
    endsWithItsShutDown(process);
}

void StartupTest::startWithOpenWindow(QProcess &p_process)
{
    // No plug-in: the window stays open until a signal comes.
    p_process.setProcessEnvironment(environment(QStringLiteral(TERVALO_SQUISH_PLUGINS_DIR "/none"), true));
    p_process.setWorkingDirectory(m_home->path());
    p_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_process.start(QStringLiteral(TERVALO_PROGRAM), {});
    QVERIFY(p_process.waitForStarted());
    // The controller is built and has started the web server.
    QTRY_COMPARE_WITH_TIMEOUT(webServerCalls().size(), 1, 60000);
}

void StartupTest::endsWithItsShutDown(QProcess &p_process)
{
    if (!p_process.waitForFinished(60000)) {
        p_process.kill();
        p_process.waitForFinished();
        QFAIL("The program did not end on the signal.");
    }
    QCOMPARE(p_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p_process.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(webServerCalls().size(), 2, 20000);
    QVERIFY2(webServerCalls().last().endsWith(QStringLiteral(" -s stop")), qPrintable(webServerCalls().join(u'\n')));
}

void StartupTest::buildDateIsWhenTheProgramWasBuilt()
{
    if (qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH"))
        QSKIP("SOURCE_DATE_EPOCH fixes the build date");

    const Run result = run(QStringLiteral(TERVALO_PROGRAM), QStringLiteral(TERVALO_SQUISH_PLUGINS_DIR "/closer"));
    QCOMPARE(result.exitCode, 0);
    static const QRegularExpression buildDate(QStringLiteral("^buildDate=(.*)$"), QRegularExpression::MultilineOption);
    const QString text = buildDate.match(result.standardOutput).captured(1);
    const QDateTime built = QDateTime::fromString(text, QStringLiteral("ddd MMM dd HH:mm:ss yyyy"));
    QVERIFY2(built.isValid(), qPrintable(text));

    // The date is the time the stamp wrote its source file: read and
    // written by one short script, so the same second unless the machine
    // stalled that script ...
    const QDateTime written = QFileInfo(QStringLiteral(TERVALO_BUILD_DATE_SOURCE)).lastModified();
    QVERIFY2(built <= written && written < built.addSecs(60),
             qPrintable(text + QStringLiteral(" stamped in a file written at ") + written.toString()));
    // ... which happened during the build: after the last configure, which
    // may lie any time before, and before the program was linked.
    const QDateTime configured = QFileInfo(QStringLiteral(TERVALO_CONFIGURED_MARK)).lastModified();
    const QDateTime linked = QFileInfo(QStringLiteral(TERVALO_PROGRAM)).lastModified();
    QVERIFY2(configured.isValid() && configured <= written,
             qPrintable(QStringLiteral("stamped at %1, configured at %2 (configured again without a build?)")
                            .arg(written.toString(), configured.toString())));
    QVERIFY2(written <= linked,
             qPrintable(QStringLiteral("stamped at %1 for a program linked at %2")
                            .arg(written.toString(), linked.toString())));
}

void StartupTest::mainQmlThatDoesNotCompileEndsWithStatusMinusOne()
{
    const Run result = run(QStringLiteral(TERVALO_BROKEN_QML_PROGRAM), QString(), false);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 255);
    QVERIFY(!result.errorLines.isEmpty());
    QCOMPARE(result.errorLines.last(), QStringLiteral("NO QML ROOT OBJECT FOUND => EXIT!"));
    // The engine names the cause first.
    QVERIFY2(result.errorLines.filter(QStringLiteral("qrc:/qml/main.qml")).size() > 0,
             qPrintable(result.errorLines.join(u'\n')));

    // No controller was built: no settings written, no web server started.
    QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("config/Tervalo/Tervalo.ini"))));
    QVERIFY(!QFile::exists(dataPath(QStringLiteral("Tervalo/webserver/nginx.conf"))));
    QCOMPARE(webServerCalls(), QStringList());
}

void StartupTest::embeddedResources()
{
    // An 8-bit RGBA PNG of 64 x 58, read from its header.
    QFile icon(QStringLiteral(":/images/remote_desktop_icon.png"));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    const QByteArray png = icon.readAll();
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    const auto byte = [&png](int p_at) { return quint8(png.at(p_at)); };
    QCOMPARE((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 64);
    QCOMPARE((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), 58);
    QCOMPARE(byte(24), quint8(8)); // bits per channel
    QCOMPARE(byte(25), quint8(6)); // colour type: RGB with alpha
    QVERIFY(!QImage::fromData(png).isNull());

    QStringList qml = QDir(QStringLiteral(":/qml")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(qml, QStringList({QStringLiteral("ChangePasswordDialog.qml"), QStringLiteral("ConnectToDeviceDialog.qml"),
                               QStringLiteral("DeviceRowRequest.qml"), QStringLiteral("EnterPasswordDialog.qml"),
                               QStringLiteral("GenericMessageDialog.qml"), QStringLiteral("main.qml")}));
}

void StartupTest::resourceCompression_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QResource::Compression>("stored");

    // zlib where it saves at least 70 % of the file, else as is.
    QTest::newRow("icon") << QStringLiteral(":/images/remote_desktop_icon.png") << QResource::NoCompression;
    QTest::newRow("main") << QStringLiteral(":/qml/main.qml") << QResource::ZlibCompression;
    QTest::newRow("device row") << QStringLiteral(":/qml/DeviceRowRequest.qml") << QResource::ZlibCompression;
    QTest::newRow("change password") << QStringLiteral(":/qml/ChangePasswordDialog.qml") << QResource::ZlibCompression;
    QTest::newRow("connect") << QStringLiteral(":/qml/ConnectToDeviceDialog.qml") << QResource::NoCompression;
    QTest::newRow("enter password") << QStringLiteral(":/qml/EnterPasswordDialog.qml") << QResource::NoCompression;
    QTest::newRow("message") << QStringLiteral(":/qml/GenericMessageDialog.qml") << QResource::NoCompression;
}

void StartupTest::resourceCompression()
{
    QFETCH(QString, path);
    QFETCH(QResource::Compression, stored);

    QResource resource(path);
    QVERIFY(resource.isValid());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const qsizetype saved = 100 - 100 * qCompress(content).size() / content.size();
    QVERIFY2(resource.compressionAlgorithm() == stored,
             qPrintable(QStringLiteral("stored as %1; zlib saves %2 %")
                            .arg(int(resource.compressionAlgorithm()))
                            .arg(saved)));
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
