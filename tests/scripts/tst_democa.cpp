#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Two demo runs at the same time each trust a CA of their own in the
// system's certificate folder; the first to end must not take away the
// other's trust. Here the folder is a temporary one.

namespace {

// Runs a script with bash; its standard output, or nothing on failure.
std::optional<QString> runScript(const QString &p_script, const QStringList &p_arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("bash"), QStringList{p_script} + p_arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool makeCa(const QString &p_folder)
{
    return runScript(QStringLiteral(TERVALO_SOURCE_DIR "/directory-stand-in/make-certs.sh"), {p_folder}).has_value();
}

QString trust(const QString &p_ca, const QString &p_folder)
{
    return runScript(QStringLiteral(TERVALO_SOURCE_DIR "/scripts/demo-ca.sh"),
                     {QStringLiteral("trust"), p_ca, p_folder})
        .value_or(QString());
}

bool forget(const QString &p_ca, const QString &p_folder)
{
    return runScript(QStringLiteral(TERVALO_SOURCE_DIR "/scripts/demo-ca.sh"),
                     {QStringLiteral("forget"), p_ca, p_folder})
        .has_value();
}

bool untrust(const QString &p_ca, const QString &p_file)
{
    return runScript(QStringLiteral(TERVALO_SOURCE_DIR "/scripts/demo-ca.sh"),
                     {QStringLiteral("untrust"), p_ca, p_file})
        .has_value();
}

QByteArray contentOf(const QString &p_file)
{
    QFile file(p_file);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DemoCaTest : public QObject
{
    Q_OBJECT

private slots:
    void twoRunsTrustTwoFilesAndRemoveOnlyTheirOwn();
    void aRunThatLeftItsCaTrustedIsForgottenAlone();
};

void DemoCaTest::twoRunsTrustTwoFilesAndRemoveOnlyTheirOwn()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir trusted;
    QVERIFY(makeCa(first.path()));
    QVERIFY(makeCa(second.path()));
    const QString firstCa = first.filePath(QStringLiteral("ca.pem"));
    const QString secondCa = second.filePath(QStringLiteral("ca.pem"));

    // Subjects of their own, so the hashed names differ.
    const QList<QSslCertificate> firstCert = QSslCertificate::fromPath(firstCa);
    const QList<QSslCertificate> secondCert = QSslCertificate::fromPath(secondCa);
    QCOMPARE(firstCert.size(), 1);
    QCOMPARE(secondCert.size(), 1);
    QVERIFY(firstCert.first().subjectInfo(QSslCertificate::CommonName)
            != secondCert.first().subjectInfo(QSslCertificate::CommonName));

    const QString firstFile = trust(firstCa, trusted.path());
    const QString secondFile = trust(secondCa, trusted.path());
    QVERIFY(!firstFile.isEmpty());
    QVERIFY(!secondFile.isEmpty());
    QVERIFY(firstFile != secondFile);
    QCOMPARE(contentOf(firstFile), contentOf(firstCa));
    QCOMPARE(contentOf(secondFile), contentOf(secondCa));

    // The same CA trusted twice still gets two files.
    const QString again = trust(firstCa, trusted.path());
    QVERIFY(!again.isEmpty() && again != firstFile);
    QVERIFY(untrust(firstCa, again));

    // A file that holds another CA by now is left alone.
    QVERIFY(untrust(secondCa, firstFile));
    QCOMPARE(contentOf(firstFile), contentOf(firstCa));

    QVERIFY(untrust(firstCa, firstFile));
    QVERIFY(!QFile::exists(firstFile));
    QCOMPARE(contentOf(secondFile), contentOf(secondCa));
    QCOMPARE(QDir(trusted.path()).entryList(QDir::Files), QStringList{QFileInfo(secondFile).fileName()});
}

void DemoCaTest::aRunThatLeftItsCaTrustedIsForgottenAlone()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir trusted;
    QVERIFY(makeCa(first.path()));
    QVERIFY(makeCa(second.path()));
    const QString firstCa = first.filePath(QStringLiteral("ca.pem"));
    const QString secondCa = second.filePath(QStringLiteral("ca.pem"));

    // The next run knows only the copy of the CA that the dead run kept,
    // not the names it was trusted under.
    QVERIFY(!trust(firstCa, trusted.path()).isEmpty());
    QVERIFY(!trust(firstCa, trusted.path()).isEmpty());
    const QString secondFile = trust(secondCa, trusted.path());
    QVERIFY(!secondFile.isEmpty());

    QVERIFY(forget(firstCa, trusted.path()));
    QVERIFY(forget(firstCa, trusted.path())); // nothing left to remove
    QCOMPARE(QDir(trusted.path()).entryList(QDir::Files), QStringList{QFileInfo(secondFile).fileName()});
    QCOMPARE(contentOf(secondFile), contentOf(secondCa));
}

QTEST_GUILESS_MAIN(DemoCaTest)
#include "tst_democa.moc"
