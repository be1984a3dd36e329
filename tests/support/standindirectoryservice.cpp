/*
 * Runs a Python directory service as a child process for tests and talks to it over HTTP or HTTPS.
 * start reads the seed JSON, makes TLS certificates when asked, launches directory_service.py on
 * port 0 and polls a port file until the service reports the port it bound. baseUrl, settingsFor
 * and control all depend on that port. control sends blocking JSON requests to the /_control
 * endpoints, and the request, override, session and state helpers wrap it. Child output goes into
 * one log, and only its unreported part is printed when start fails or a test has failed.
 */
#include "standindirectoryservice.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Used both for the process to start and for the port file to appear, so a slow start can take up
// to twice this.
const int startTimeoutMs = 20000;

// One set of certificates per test process, shared by every start.
QTemporaryDir &certificateHome()
{
    // A function-local static: created on first use and kept until the process exits, so
    // certificates survive across starts and service objects.
    static QTemporaryDir dir;
    return dir;
}

QString serviceValue(const QJsonObject &p_seed, const char *p_name)
{
    // A missing "service" object or key gives an empty string, not an error.
    return p_seed.value(QStringLiteral("service")).toObject().value(QLatin1String(p_name)).toString();
}

} // namespace

StandInDirectoryService::StandInDirectoryService(QObject *p_parent)
    : QObject(p_parent)
{
    // Merged channels send stderr into stdout, so the handler below captures both streams in
    // m_log.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            [this] { m_log += m_process.readAllStandardOutput(); });
}

StandInDirectoryService::~StandInDirectoryService()
{
    // Stopping first lets the final output read by stop be part of the report.
    stop();
    reportLogIfFailed();
}

QString StandInDirectoryService::standInFolder()
{
    return QStringLiteral(TERVALO_SOURCE_DIR "/directory-stand-in");
}

QString StandInDirectoryService::demoSeedFile()
{
    return standInFolder() + QStringLiteral("/demo-seed.json");
}

bool StandInDirectoryService::start(const QString &p_seedFile, bool p_https)
{
    // Clearing the log and port means isRunning stays false until the new run reports its port.
    stop();
    m_log.clear();
    m_reportedLogSize = 0;
    m_port = 0;
    m_https = p_https;

    // A missing file, invalid JSON or a non-object document all give an empty object, ending the
    // start here.
    m_seed = seed(p_seedFile);
    if (m_seed.isEmpty()) {
        qWarning("Stand-in directory service: no seed in %s", qPrintable(p_seedFile));
        return false;
    }
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        qWarning("Stand-in directory service: python3 not found");
        return false;
    }
    if (m_https && !makeCertificates())
        return false;

    // Each start gets a fresh folder, so a port file from an earlier run is never read as the new
    // port.
    m_runFolder = std::make_unique<QTemporaryDir>();
    const QString portFile = m_runFolder->filePath(QStringLiteral("port"));
    // Port 0 lets the service pick a free port. The chosen port is learned only from the port
    // file.
    QStringList arguments{standInFolder() + QStringLiteral("/directory_service.py"),
                          QStringLiteral("--seed"), p_seedFile,
                          QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--port-file"), portFile};
    if (m_https) {
        arguments << QStringLiteral("--cert") << m_certificateFolder + QStringLiteral("/server.pem")
                  << QStringLiteral("--key") << m_certificateFolder + QStringLiteral("/server-key.pem");
    }
    m_process.start(python, arguments);
    // The port is awaited only once the process has started. Either timeout prints the output so
    // far and stops the process.
    if (!m_process.waitForStarted(startTimeoutMs) || !waitForPort(startTimeoutMs)) {
        reportLog("did not start");
        stop();
        return false;
    }
    return true;
}

void StandInDirectoryService::stop()
{
    // Returns at once when nothing runs, so calling stop before start or twice does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Terminates first and kills only after ten seconds without exit. The final read collects
    // output that arrived after the last readyRead.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_log += m_process.readAllStandardOutput();
}

bool StandInDirectoryService::isRunning() const
{
    // A process that started but never reported a port does not count as running.
    return m_process.state() == QProcess::Running && m_port != 0;
}

quint16 StandInDirectoryService::port() const
{
    return m_port;
}

QString StandInDirectoryService::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString StandInDirectoryService::caFile() const
{
    return m_certificateFolder.isEmpty() ? QString() : m_certificateFolder + QStringLiteral("/ca.pem");
}

void StandInDirectoryService::trustCa()
{
    // Changes the process-wide default SSL configuration so other network code accepts the
    // service's certificate. The contains check keeps repeated calls from adding the CA again.
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(caFile());
    if (ca.isEmpty()) {
        qWarning("Stand-in directory service: no CA to trust yet");
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(ca.first()))
        return;
    configuration.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QJsonObject StandInDirectoryService::seed(const QString &p_file)
{
    QFile file(p_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QJsonObject &StandInDirectoryService::seed() const
{
    return m_seed;
}

QString StandInDirectoryService::apiKeyId() const
{
    return serviceValue(m_seed, "api_key_id");
}

QString StandInDirectoryService::apiSecret() const
{
    return serviceValue(m_seed, "api_secret");
}

QString StandInDirectoryService::deskSecretKey() const
{
    return serviceValue(m_seed, "desk_secret_key");
}

QString StandInDirectoryService::passwordHashKey() const
{
    return serviceValue(m_seed, "password_hash_key");
}

QVariantMap StandInDirectoryService::settingsFor(const QJsonObject &p_seed) const
{
    // Keys come from the given seed but the URL is the current baseUrl, so the URL is only
    // meaningful once start has succeeded.
    return {
        {QStringLiteral("ServiceBaseUrl"), baseUrl()},
        {QStringLiteral("ServiceApiKeyId"), serviceValue(p_seed, "api_key_id")},
        {QStringLiteral("ServiceApiSecret"), serviceValue(p_seed, "api_secret")},
        {QStringLiteral("DeskSecretKey"), serviceValue(p_seed, "desk_secret_key")},
        {QStringLiteral("PasswordHashKey"), serviceValue(p_seed, "password_hash_key")},
    };
}

QJsonObject StandInDirectoryService::control(const QByteArray &p_method, const QString &p_path,
                                             const QJsonObject &p_body, int p_timeoutMs)
{
    // p_path is appended as is, so it must begin with a slash.
    QNetworkRequest request(QUrl(baseUrl() + p_path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (m_https)
        request.setSslConfiguration(m_controlTls);
    // GET sends no body. Other methods send compact JSON, an empty object when no body is given.
    const QByteArray body =
        p_method == "GET" ? QByteArray() : QJsonDocument(p_body).toJson(QJsonDocument::Compact);

    QNetworkReply *reply = m_controlNetwork.sendCustomRequest(request, p_method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer is parented to the reply, so it goes away with it. On timeout abort ends the reply
    // with an error, which emits finished and quits the loop. The isFinished check avoids waiting
    // for a signal that has already fired.
    QTimer::singleShot(p_timeoutMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished())
        loop.exec();

    const QByteArray answer = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Answer and error are read before deleteLater. A failure logs both and returns an empty
    // object, so callers see it as missing keys.
    reply->deleteLater();
    if (error != QNetworkReply::NoError) {
        qWarning("Stand-in directory service: %s %s failed: %s %s", p_method.constData(),
                 qPrintable(p_path), qPrintable(errorText), answer.constData());
        return {};
    }
    return QJsonDocument::fromJson(answer).object();
}

QJsonArray StandInDirectoryService::requests()
{
    return control("GET", QStringLiteral("/_control/requests")).value(QStringLiteral("requests")).toArray();
}

double StandInDirectoryService::now()
{
    // Seconds with a millisecond fraction, the unit requestsTo compares against the "received"
    // values.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

qsizetype StandInDirectoryService::requestsTo(const QString &p_path, double p_since)
{
    const QJsonArray log = requests();
    // Counts entries with an exactly matching path received at or after p_since. With p_since
    // taken from now() just before an action, only requests arriving after that moment count.
    return std::count_if(log.cbegin(), log.cend(), [&](const QJsonValue &p_request) {
        return p_request[QStringLiteral("path")].toString() == p_path
            && p_request[QStringLiteral("received")].toDouble() >= p_since;
    });
}

qsizetype StandInDirectoryService::requestsAnsweredBy(int p_id)
{
    const QJsonArray log = requests();
    return std::count_if(log.cbegin(), log.cend(), [p_id](const QJsonValue &p_request) {
        // Entries without an "override" field read as 0, so passing 0 counts them too.
        return p_request[QStringLiteral("override")].toInt() == p_id;
    });
}

double StandInDirectoryService::firstAnsweredBy(int p_id)
{
    const QJsonArray log = requests();
    const auto first = std::find_if(log.cbegin(), log.cend(), [p_id](const QJsonValue &p_request) {
        return p_request[QStringLiteral("override")].toInt() == p_id;
    });
    // Takes the first match in log order, or 0 when nothing matched.
    return first == log.cend() ? 0 : (*first)[QStringLiteral("received")].toDouble();
}

void StandInDirectoryService::clearRequests()
{
    control("POST", QStringLiteral("/_control/requests/clear"));
}

int StandInDirectoryService::addOverride(const QJsonObject &p_override)
{
    // Gives -1 when the request failed or the answer had no numeric id.
    return control("POST", QStringLiteral("/_control/overrides"), p_override)
        .value(QStringLiteral("id"))
        .toInt(-1);
}

void StandInDirectoryService::clearOverrides()
{
    control("POST", QStringLiteral("/_control/overrides/clear"));
}

void StandInDirectoryService::reset()
{
    control("POST", QStringLiteral("/_control/reset"));
}

QJsonObject StandInDirectoryService::setSession(const QString &p_sessionUuid, const QJsonObject &p_changes)
{
    return control("POST", QStringLiteral("/_control/sessions/") + p_sessionUuid, p_changes);
}

QJsonObject StandInDirectoryService::setClientConnected(const QString &p_clientUuid, bool p_connected)
{
    return control("POST", QStringLiteral("/_control/clients/") + p_clientUuid,
                   {{QStringLiteral("connected"), p_connected}});
}

QJsonObject StandInDirectoryService::state()
{
    return control("GET", QStringLiteral("/_control/state"));
}

QByteArray StandInDirectoryService::log() const
{
    return m_log;
}

void StandInDirectoryService::reportLogIfFailed()
{
    // Pending output is read first so the report includes it. Advancing m_reportedLogSize
    // afterwards keeps a later report to newer lines only.
    m_log += m_process.readAllStandardOutput();
    if (QTest::currentTestFailed())
        reportLog("log of the failed test");
    m_reportedLogSize = m_log.size();
}

bool StandInDirectoryService::makeCertificates()
{
    // If the shared temporary folder could not be created, HTTPS cannot start.
    if (!certificateHome().isValid()) {
        qWarning("Stand-in directory service: no temporary folder for certificates");
        return false;
    }
    m_certificateFolder = certificateHome().path();

    // The script leaves existing certificates alone, so this is cheap after the first start.
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {standInFolder() + QStringLiteral("/make-certs.sh"), m_certificateFolder});
    // Success needs the script to finish within a minute, exit normally and return 0. A timeout
    // counts as failure.
    const bool done = script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit
        && script.exitCode() == 0;
    if (!done) {
        qWarning("Stand-in directory service: make-certs.sh failed:\n%s",
                 script.readAll().constData());
        return false;
    }

    // The CA is added only to this copy, which control uses. The process-wide default is changed
    // only through trustCa.
    m_controlTls = QSslConfiguration::defaultConfiguration();
    m_controlTls.addCaCertificates(QSslCertificate::fromPath(caFile()));
    return true;
}

bool StandInDirectoryService::waitForPort(int p_timeoutMs)
{
    QFile file(m_runFolder->filePath(QStringLiteral("port")));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < p_timeoutMs) {
        // A dead process ends the wait early instead of polling until the timeout.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // The service writes the file whole, by renaming it into place.
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            // Unreadable content makes toUInt fail, and the loop simply tries again after 25 ms.
            const uint port = file.readAll().trimmed().toUInt(&ok);
            file.close();
            if (ok && port > 0 && port <= 65535) {
                m_port = quint16(port);
                return true;
            }
        }
        // qWait keeps processing events, so output keeps flowing into m_log while waiting.
        QTest::qWait(25);
    }
    return false;
}

void StandInDirectoryService::reportLog(const char *p_why)
{
    m_log += m_process.readAllStandardOutput();
    // Prints only what arrived since the last report, then moves the mark to the end.
    const QByteArray lines = m_log.mid(m_reportedLogSize);
    qInfo("Stand-in directory service %s:\n%s", p_why, lines.constData());
    m_reportedLogSize = m_log.size();
}
