#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// Runs the stand-in directory service (directory-stand-in/directory_service.py)
// as a child process on 127.0.0.1 and talks to its control interface.
//
// A test starts it, writes settingsFor(...) with TestEnvironment::writeSettings
// and trusts its CA before anything in Utility reads the configuration.
class StandInDirectoryService : public QObject
{
    Q_OBJECT

public:
    explicit StandInDirectoryService(QObject *p_parent = nullptr);
    ~StandInDirectoryService() override;

    static QString standInFolder();
    static QString demoSeedFile();

    // Starts the service with the seed, over HTTPS unless p_https is false,
    // and waits until it listens. On failure its output goes to the test log.
    bool start(const QString &p_seedFile = demoSeedFile(), bool p_https = true);
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString baseUrl() const;
    // The CA that signed the server certificate (empty before the first HTTPS start).
    QString caFile() const;
    // Adds the CA to the trusted ones of the default TLS configuration, which
    // every later request uses; certificate checks stay as strict as ever.
    void trustCa();

    static QJsonObject seed(const QString &p_file);
    // The seed of the last start and its credentials.
    const QJsonObject &seed() const;
    QString apiKeyId() const;
    QString apiSecret() const;
    QString deskSecretKey() const;
    QString passwordHashKey() const;

    // The five configuration keys that point the program at this service
    // with the credentials of p_seed.
    QVariantMap settingsFor(const QJsonObject &p_seed) const;

    // One call of the control interface; waits for the answer (at most
    // p_timeoutMs) and returns its JSON object, or an empty object on failure.
    QJsonObject control(const QByteArray &p_method, const QString &p_path,
                        const QJsonObject &p_body = {}, int p_timeoutMs = 15000);

    // Every /v1 request so far, oldest first (see the service for the fields).
    QJsonArray requests();
    // Now, in the seconds since the epoch with which the service stamps each
    // request as "received".
    static double now();
    // The requests to p_path (matched exactly) received at p_since or later.
    qsizetype requestsTo(const QString &p_path, double p_since = 0);
    // The requests that override p_id answered.
    qsizetype requestsAnsweredBy(int p_id);
    // When the first request that override p_id answered was received, as
    // now() tells time; 0 before it has answered one.
    double firstAnsweredBy(int p_id);
    void clearRequests();
    // Returns the id of the new override, or -1.
    int addOverride(const QJsonObject &p_override);
    void clearOverrides();
    // Back to the seed of the start; also drops the requests and overrides.
    void reset();
    QJsonObject setSession(const QString &p_sessionUuid, const QJsonObject &p_changes);
    QJsonObject setClientConnected(const QString &p_clientUuid, bool p_connected);
    QJsonObject state();

    // The service's log lines since the start.
    QByteArray log() const;
    // Call from cleanup(): writes the lines logged during a failed test
    // function to the test output, and forgets them either way.
    void reportLogIfFailed();

private:
    bool makeCertificates();
    bool waitForPort(int p_timeoutMs);
    void reportLog(const char *p_why);

    std::unique_ptr<QTemporaryDir> m_runFolder;
    QProcess m_process;
    QByteArray m_log;
    qsizetype m_reportedLogSize = 0;
    QJsonObject m_seed;
    bool m_https = true;
    quint16 m_port = 0;
    QString m_certificateFolder;
    QSslConfiguration m_controlTls;
    QNetworkAccessManager m_controlNetwork;
};
