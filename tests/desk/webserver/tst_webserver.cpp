#include "recordingroot.h"
#include "testenvironment.h"
#include "tervalo.h"
#include "webserverlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#include <sys/stat.h>

// The local web server on Linux: the system's nginx with our configuration,
// serving the stand-in viewer page on 127.0.0.1:8181. The one test that uses
// the port; the page itself is also run in a script engine.

namespace {

// Bound for every QTRY wait on the server starting or stopping.
const int timeoutMs = 20000;
// The port the server's configuration listens on; accepts() probes it.
const quint16 viewerPort = 8181;

// A viewer address as the controller writes it, for a session whose token
// has "+", "/" and pad characters.
const QString viewerQuery = QStringLiteral(
    "?uri=wss://127.0.0.1:4443/vnc/s?x=1?authorization="
    "eyJ1dWlkIjoic8O/w7x+IiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ%3D%3D.0caca32af612d240f28e334bfbf5228bdcd83259"
    "&view_only=false&show_keypad=false&true_color=true&depth=24&decoder=zlib&logging=debug");

// status stays 0 when no HTTP reply arrives, as on a refused connection, so tests compare error in
// that case.
struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
};

// Performs a blocking GET on a local event loop with its own QNetworkAccessManager, so no
// connection is shared between fetches.
Answer fetch(const QUrl &p_url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(p_url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Parenting the timer call to the reply means it cannot fire after the reply is deleted, and
    // the abort ends a hung wait after 10 s.
    QTimer::singleShot(10000, reply, &QNetworkReply::abort);
    // A reply that already finished would not emit finished again, so the loop is skipped rather
    // than waiting for the abort.
    if (!reply->isFinished())
        loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                  reply->error()};
    delete reply;
    return answer;
}

// True if a TCP connection to the viewer port succeeds within 5 s. It is used both to require a
// free port and to see the server bound or gone.
bool accepts(const QString &p_address)
{
    QTcpSocket socket;
    socket.connectToHost(p_address, viewerPort);
    return socket.waitForConnected(5000);
}

QByteArray viewerPage()
{
    // The page from the source tree is empty when unreadable, which callers check before comparing
    // bodies.
    QFile page(QStringLiteral(TERVALO_SOURCE_DIR "/viewer-stand-in/index.html"));
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

// The names in a folder and its subfolders.
QStringList contents(const QString &p_folder)
{
    QStringList names;
    // Hidden entries count too, and sorting keeps the comparison independent of iteration order.
    QDirIterator it(p_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(it.next());
    names.sort();
    return names;
}

// The files and folders under p_folder whose mode lets anyone but the owner in.
QStringList notOwnerOnly(const QString &p_folder)
{
    QStringList open;
    // Any group or other bit counts: mode 0755 is listed because of ReadGroup, while 0700 is not.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QDirIterator it(p_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.permissions() & others)
            open.append(entry.filePath());
    }
    // The folder itself is checked as well, because the iterator lists only what lies beneath it.
    if (QFileInfo(p_folder).permissions() & others)
        open.append(p_folder);
    return open;
}

// The files under p_folder that hold p_text.
QStringList filesHolding(const QString &p_folder, const QByteArray &p_text)
{
    QStringList holding;
    // Each file is read whole to search for the text.
    QDirIterator it(p_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(p_text))
            holding.append(file.fileName());
    }
    return holding;
}

bool copyViewerPage(const QString &p_folder)
{
    // mkpath creates every missing parent, and QFile::copy does not overwrite, so the target must
    // be new.
    return QDir().mkpath(p_folder)
        && QFile::copy(QStringLiteral(TERVALO_SOURCE_DIR "/viewer-stand-in/index.html"),
                       p_folder + QStringLiteral("/index.html"));
}

bool writeExecutable(const QString &p_file)
{
    QFile file(p_file);
    // A shell script that exits 0 is enough to stand in for an nginx found on disk.
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0)
        return false;
    // Permissions are set after writing, to 0700, so only the owner may run it.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the page's script needs of a browser, and a way to read back what it showed.
const char browserStandIn[] = R"(
var elements = {};
function makeElement(tag) {
    return { tag: tag, textContent: "", children: [],
             appendChild: function (child) { this.children.push(child); } };
}
var document = {
    getElementById: function (id) { return elements[id] || (elements[id] = makeElement(id)); },
    createElement: makeElement
};
var window = { location: { search: search } };
function shown() {
    var rows = elements["items"] ? elements["items"].children.map(function (tr) {
        return tr.children[0].textContent + "=" + tr.children[1].textContent;
    }) : [];
    return [elements["summary"].textContent].concat(rows);
}
)";

} // namespace

// Base64 as a browser's atob does it: each byte becomes one character.
class Base64 : public QObject
{
    Q_OBJECT

public:
    // Decodes to bytes and maps each byte to the character with that code through Latin-1, so
    // non-ASCII bytes are not merged as UTF-8 would merge them.
    Q_INVOKABLE QString atob(const QString &p_text) const
    {
        return QString::fromLatin1(QByteArray::fromBase64(p_text.toLatin1()));
    }
};

// Tests that start a server record it in m_started or m_controller, so cleanup can stop it even
// after a failed check.
class WebserverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void servesTheViewerPageOnLoopbackUntilStopped();
    void servesFromFoldersOfAnyName_data();
    void servesFromFoldersOfAnyName();
    void keepsItsFolderPrivateAndNoTokenInIt_data();
    void keepsItsFolderPrivateAndNoTokenInIt();
    void findsNginx_data();
    void findsNginx();
    void findsDebiansNginxOffPath();
    void missingNginxPassesSilently_data();
    void missingNginxPassesSilently();
    void viewerPageShowsTheConnection();

private:
    // Replaces PATH outright, so only p_folders are searched until cleanup restores the saved
    // value.
    void usePath(const QString &p_folders);
    void startLayout(const WebserverLayout &p_layout);

    QByteArray m_path;
    QByteArray m_dataHome;
    // Set only when a layout was started directly, and reset once it has been stopped, so cleanup
    // stops it at most once.
    std::optional<WebserverLayout> m_started;
    std::unique_ptr<QTemporaryDir> m_folder; // outlives the server started in it
    std::unique_ptr<RecordingRoot> m_root;
    std::unique_ptr<Tervalo> m_controller;
};

void WebserverTest::initTestCase()
{
    // The values saved after isolation are what cleanup puts back after tests that change them.
    TestEnvironment::isolateUserFolders();
    m_path = qgetenv("PATH");
    m_dataHome = qgetenv("XDG_DATA_HOME");
}

void WebserverTest::cleanup()
{
    qputenv("PATH", m_path);
    qputenv("XDG_DATA_HOME", m_dataHome);
    if (m_started) {
        m_started->stop();
        // Waiting until the port refuses keeps the next test's free-port check from failing.
        QTRY_VERIFY_WITH_TIMEOUT(!accepts(QStringLiteral("127.0.0.1")), timeoutMs);
        m_started.reset();
    }
    // The temporary folder is removed only after the server running from it has stopped.
    m_folder.reset();
    if (m_controller) {
        // Never leave a server behind, whatever failed.
        m_controller->stopWebserver();
        QTRY_VERIFY_WITH_TIMEOUT(!accepts(QStringLiteral("127.0.0.1")), timeoutMs);
    }
    m_controller.reset();
    m_root.reset();
}

void WebserverTest::usePath(const QString &p_folders)
{
    qputenv("PATH", QFile::encodeName(p_folders));
}

void WebserverTest::servesTheViewerPageOnLoopbackUntilStopped()
{
    if (WebserverLayout::current().executable.isEmpty())
        QSKIP("nginx is not installed");
    if (accepts(QStringLiteral("127.0.0.1")))
        QFAIL("Something else listens on port 8181; this test needs it free.");

    // Snapshots of the program's folder and the working folder, compared after the run to show the
    // server wrote nothing there.
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList besideTheProgram = contents(programFolder);
    const QStringList inTheCurrentFolder = contents(QDir::currentPath());

    m_root = std::make_unique<RecordingRoot>();
    m_controller = std::make_unique<Tervalo>(m_root.get());

    // TolerantMode accepts the query with its nested "?" and "%3D" as the controller writes it.
    const QUrl viewer(QStringLiteral("http://127.0.0.1:8181") + viewerQuery, QUrl::TolerantMode);
    // Constructing the controller starts the server, and polling covers the time nginx needs to
    // begin listening.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(viewer).status, 200, timeoutMs);
    const QByteArray page = viewerPage();
    QVERIFY(!page.isEmpty());
    QCOMPARE(fetch(viewer).body, page);
    // Bound to 127.0.0.1 alone, not to every address of the machine.
    QVERIFY(!accepts(QStringLiteral("127.0.0.2")));

    m_controller->stopWebserver();
    QTRY_VERIFY_WITH_TIMEOUT(!accepts(QStringLiteral("127.0.0.1")), timeoutMs);
    // After the stop, the fetch must be refused outright rather than time out.
    QCOMPARE(fetch(viewer).error, QNetworkReply::ConnectionRefusedError);
    m_controller.reset();

    // Configuration, logs and temporary files all went to the user's folder.
    QCOMPARE(contents(programFolder), besideTheProgram);
    QCOMPARE(contents(QDir::currentPath()), inTheCurrentFolder);
    // The configuration file must exist and lie under the isolated data folder.
    QVERIFY(QFile::exists(WebserverLayout::current().configurationFile()));
    QVERIFY(WebserverLayout::current().configurationFile().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
}

// The guard shared by tests that start a layout directly: they are skipped without nginx and fail
// if the port is already taken.
void WebserverTest::startLayout(const WebserverLayout &p_layout)
{
    if (p_layout.executable.isEmpty())
        QSKIP("nginx is not installed");
    if (accepts(QStringLiteral("127.0.0.1")))
        QFAIL("Something else listens on port 8181; this test needs it free.");
    // Recorded before starting, so cleanup stops the server even if start or a later check fails.
    m_started = p_layout;
    p_layout.start();
}

void WebserverTest::servesFromFoldersOfAnyName_data()
{
    // Each name holds characters with meaning in nginx configuration or shells: "$" variables,
    // blanks, ";", braces, "#", quotes and backslashes.
    QTest::addColumn<QString>("name");

    // Each also lies in a folder that only its owner may enter, as a
    // checkout in root's home or a mktemp -d folder does.
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("dollar") << QStringLiteral("a$b $document_root ${x}");
    QTest::newRow("dollar at the end") << QStringLiteral("money$");
    QTest::newRow("blanks") << QStringLiteral("two  blanks ");
    QTest::newRow("semicolon and braces") << QStringLiteral("a;b{c}#d");
    QTest::newRow("quotes") << QStringLiteral("it's \"quoted\"");
    QTest::newRow("backslashes") << QStringLiteral("back\\slash\\");
}

void WebserverTest::servesFromFoldersOfAnyName()
{
    QFETCH(QString, name);

    m_folder = std::make_unique<QTemporaryDir>(); // made for its owner alone
    // The odd name is used for both the data folder and the viewer folder, so serving the page
    // shows that every path written into the configuration survives it.
    const QString dataHome = m_folder->filePath(QStringLiteral("data ") + name);
    QVERIFY(QDir().mkpath(dataHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

    WebserverLayout layout = WebserverLayout::current();
    // The prefix is derived from XDG_DATA_HOME, so it lies inside the odd-named folder.
    QVERIFY(layout.prefix.startsWith(dataHome));
    // Overriding viewerRoot makes the served page come from a folder bearing the name too.
    layout.viewerRoot = m_folder->filePath(QStringLiteral("program ") + name + QStringLiteral("/viewer"));
    QVERIFY(copyViewerPage(layout.viewerRoot));
    startLayout(layout);

    const QUrl viewer(QStringLiteral("http://127.0.0.1:8181") + viewerQuery, QUrl::TolerantMode);
    QTRY_COMPARE_WITH_TIMEOUT(fetch(viewer).status, 200, timeoutMs);
    QCOMPARE(fetch(viewer).body, viewerPage());
}

void WebserverTest::keepsItsFolderPrivateAndNoTokenInIt_data()
{
    QTest::addColumn<bool>("leftOpen");
    QTest::addColumn<int>("umask");

    // Left open by an earlier run: made private again at start.
    QTest::newRow("left open by an earlier run") << true << 022;
    // Every folder from the data folder down made by the program.
    QTest::newRow("made anew under umask 000") << false << 0;
}

void WebserverTest::keepsItsFolderPrivateAndNoTokenInIt()
{
    QFETCH(bool, leftOpen);
    QFETCH(int, umask);

    // ::umask returns the previous mask, and the scope guard restores it on every exit, including
    // a failed check.
    const mode_t previousUmask = ::umask(mode_t(umask));
    const auto restoreUmask = qScopeGuard([previousUmask] { ::umask(previousUmask); });
    m_folder = std::make_unique<QTemporaryDir>();
    const QString dataHome = m_folder->filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    WebserverLayout layout = WebserverLayout::current();
    if (leftOpen) {
        // mkpath creates the data folder under umask 022 as well, so with leftOpen only the prefix
        // is expected private.
        QVERIFY(QDir().mkpath(layout.prefix));
        QFile::setPermissions(layout.prefix, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::ExeOther);
        QFile oldLog(layout.prefix + QStringLiteral("/error.log"));
        QVERIFY(oldLog.open(QIODevice::WriteOnly));
        oldLog.close();
        QFile::setPermissions(oldLog.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    // The folders above the prefix are the program's only when it made them.
    const QString privateFolder = leftOpen ? layout.prefix : dataHome;
    startLayout(layout);

    const QUrl viewer(QStringLiteral("http://127.0.0.1:8181") + viewerQuery, QUrl::TolerantMode);
    QTRY_COMPARE_WITH_TIMEOUT(fetch(viewer).status, 200, timeoutMs);
    // A request that nginx fails writes its request line to the error log.
    const QByteArray token = "0caca32af612d240f28e334bfbf5228bdcd83259";
    const QUrl missing(QStringLiteral("http://127.0.0.1:8181/no-such-page") + viewerQuery, QUrl::TolerantMode);
    // The unknown path produces a failed request, giving the error log a chance to record the
    // query with the token.
    QCOMPARE(fetch(missing).status, 404);

    QCOMPARE(notOwnerOnly(privateFolder), QStringList());
    QCOMPARE(filesHolding(layout.prefix, token), QStringList());
    layout.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!accepts(QStringLiteral("127.0.0.1")), timeoutMs);
    // Already stopped here, so cleanup must not stop it again.
    m_started.reset();
    // Checked again after the stop, so anything written at shutdown is covered too.
    QCOMPARE(filesHolding(layout.prefix, token), QStringList());
    QCOMPARE(notOwnerOnly(privateFolder), QStringList());
}

void WebserverTest::findsNginx_data()
{
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("inSystemFolder");
    QTest::addColumn<QString>("found");

    QTest::newRow("PATH comes first") << true << true << QStringLiteral("path");
    QTest::newRow("system folder after PATH") << false << true << QStringLiteral("system");
    QTest::newRow("nowhere") << false << false << QString();
}

void WebserverTest::findsNginx()
{
    QFETCH(bool, onPath);
    QFETCH(bool, inSystemFolder);
    QFETCH(QString, found);

    // The two temporary folders play PATH and the system folder, and each row decides which one
    // gets a dummy nginx.
    QTemporaryDir path;
    QTemporaryDir system;
    if (onPath)
        QVERIFY(writeExecutable(path.filePath(QStringLiteral("nginx"))));
    if (inSystemFolder)
        QVERIFY(writeExecutable(system.filePath(QStringLiteral("nginx"))));
    // PATH holds only the first folder, so the second is reached only through the list passed to
    // findNginx.
    usePath(path.path());

    // In the "PATH comes first" row both folders hold nginx, yet the PATH one is expected.
    const QString expected = found.isEmpty() ? QString()
        : (found == QStringLiteral("path") ? path : system).filePath(QStringLiteral("nginx"));
    QCOMPARE(WebserverLayout::findNginx({system.path()}), expected);
}

void WebserverTest::findsDebiansNginxOffPath()
{
    // Skipped unless that exact file exists.
    if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")))
        QSKIP("Debian's nginx is not installed");
    // A user's PATH seldom holds sbin.
    QTemporaryDir empty;
    // PATH then holds only an empty folder, so current() can reach /usr/sbin/nginx only through
    // its own system folder search.
    usePath(empty.path());
    QCOMPARE(WebserverLayout::current().executable, QStringLiteral("/usr/sbin/nginx"));
}

void WebserverTest::missingNginxPassesSilently_data()
{
    QTest::addColumn<QString>("executable");

    QTest::newRow("none found") << QString();
    QTest::newRow("gone since it was found") << QStringLiteral("/nonexistent/nginx");
}

void WebserverTest::missingNginxPassesSilently()
{
    QFETCH(QString, executable);

    // Any warning fails the test, so start and stop without a usable executable must stay quiet.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QTemporaryDir home;
    WebserverLayout layout = WebserverLayout::current();
    layout.executable = executable;
    // A fresh prefix means its existence afterwards shows whether start wrote anything.
    layout.prefix = home.filePath(QStringLiteral("webserver"));

    layout.start();
    layout.stop();
    // Without an executable nothing is even written.
    QCOMPARE(QFile::exists(layout.prefix), !executable.isEmpty());

    // Nor does the controller notice; with no nginx anywhere its own search
    // comes back empty, which start and stop above were given.
    QTemporaryDir empty;
    usePath(empty.path());
    QCOMPARE(WebserverLayout::findNginx({}), QString());
}

void WebserverTest::viewerPageShowsTheConnection()
{
    const QString page = QString::fromUtf8(viewerPage());
    // DotMatchesEverythingOption lets "." cross newlines, and the greedy group runs to the last
    // "</script>".
    static const QRegularExpression inlineScript(QStringLiteral("<script>(.*)</script>"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch script = inlineScript.match(page);
    QVERIFY(script.hasMatch());
    // One file with its script inline, fetching nothing from elsewhere.
    QVERIFY(!page.contains(QStringLiteral("src=")));
    QVERIFY(!page.contains(QStringLiteral("href=")));

    QJSEngine engine;
    Base64 base64;
    // Only the atob method is exposed, as a global function like the browser's own.
    engine.globalObject().setProperty(QStringLiteral("atob"), engine.newQObject(&base64).property(QStringLiteral("atob")));
    engine.globalObject().setProperty(QStringLiteral("search"), viewerQuery);
    QJSValue result = engine.evaluate(QString::fromLatin1(browserStandIn));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    result = engine.evaluate(script.captured(1));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    result = engine.evaluate(QStringLiteral("shown()"));
    QVERIFY2(!result.isError(), qPrintable(result.toString()));

    // The summary line comes first, then one row per parameter in query order. Authorization shows
    // "%3D%3D" decoded to "==", and the session row is what the page derives from the token
    // through atob.
    QCOMPARE(result.toVariant().toStringList(),
             (QStringList{
                 QStringLiteral("Opening wss://127.0.0.1:4443/vnc/s?x=1"),
                 QStringLiteral("connection=wss://127.0.0.1:4443/vnc/s?x=1"),
                 QStringLiteral("session=sÿü~"),
                 QStringLiteral("authorization=eyJ1dWlkIjoic8O/w7x+IiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ==."
                                "0caca32af612d240f28e334bfbf5228bdcd83259"),
                 QStringLiteral("view_only=false"),
                 QStringLiteral("show_keypad=false"),
                 QStringLiteral("true_color=true"),
                 QStringLiteral("depth=24"),
                 QStringLiteral("decoder=zlib"),
                 QStringLiteral("logging=debug"),
             }));
}

QTEST_MAIN(WebserverTest)
#include "tst_webserver.moc"
