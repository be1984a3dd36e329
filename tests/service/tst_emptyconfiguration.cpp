#include "testenvironment.h"
#include "utility.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

// No settings file at all: every value reads empty and everything is built
// all the same. Expected digests were computed with Python's hmac module.

class EmptyConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accessorsReadEmpty();
    void requestUrlIsTheBarePath_data();
    void requestUrlIsTheBarePath();
    void hashesUseAnEmptyKey();
};

void EmptyConfigurationTest::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    QVERIFY(!QFile::exists(TestEnvironment::settingsFile()));

    // The first use loads the configuration; a missing value is no cause
    // for a complaint.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    Utility::apiKeyId();
    QVERIFY(!QFile::exists(TestEnvironment::settingsFile()));
}

void EmptyConfigurationTest::accessorsReadEmpty()
{
    QCOMPARE(Utility::apiKeyId(), QString());
    QCOMPARE(Utility::apiSecret(), QString());
}

void EmptyConfigurationTest::requestUrlIsTheBarePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("url");

    QTest::newRow("no query") << QStringLiteral("/v1/support_sessions") << QString()
                              << QStringLiteral("/v1/support_sessions");
    QTest::newRow("query") << QStringLiteral("/v1/support_desks/d/support_sessions")
                           << QStringLiteral("date_from=2027-03-04")
                           << QStringLiteral("/v1/support_desks/d/support_sessions?date_from=2027-03-04");
}

void EmptyConfigurationTest::requestUrlIsTheBarePath()
{
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, url);

    const QNetworkRequest request = Utility::createSignedRequest(
        Utility::apiKeyId(), Utility::apiSecret(), QStringLiteral("GET"), path, query, QByteArray());
    QCOMPARE(request.url().toString(QUrl::FullyEncoded), url);
    QVERIFY(request.url().isRelative());

    // An empty key id and secret still sign: descriptor with no uuid, and the
    // HMAC under an empty key.
    static const QRegularExpression token(
        QStringLiteral("^Bearer eyJ1dWlkIjoiIiwiYWxnb3JpdGhtIjoiSG1hY1NIQTEifQ==\\.[0-9a-f]{40}$"));
    const QString authorization = QString::fromLatin1(request.rawHeader("Authorization"));
    QVERIFY2(token.match(authorization).hasMatch(), qPrintable(authorization));
}

void EmptyConfigurationTest::hashesUseAnEmptyKey()
{
    QCOMPARE(Utility::hashPassword(QStringLiteral("Secret123")),
             QStringLiteral("dec20ff8ac0f4e6461b91bdf69d2b4f1c42e4f01fe312a911dea52d99a48ccbf"));
    QCOMPARE(Utility::deriveDeskSecret(QString()),
             QStringLiteral("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

QTEST_GUILESS_MAIN(EmptyConfigurationTest)
#include "tst_emptyconfiguration.moc"
