// Two lookups under way at once, for the old key and for the new one: each
// answer is judged by the key and the flag held when it arrives. A proxy in
// front of the stand-in holds back the answers on one connection, so the
// test chooses which answer arrives last.

#include "deskharness.h"
#include "standindirectoryservice.h"
#include "utility.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const int waitMs = 20000;
const int holdBackMs = 1500;

// Passes TCP traffic on to the stand-in unchanged (TLS runs end to end).
// On a chosen connection, what the stand-in sends is held back for
// holdBackMs and then passes straight on again.
class DelayingProxy : public QObject
{
public:
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &DelayingProxy::accept);
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    void setUpstreamPort(quint16 p_port) { m_upstreamPort = p_port; }
    int accepted() const { return int(m_links.size()); }

    // From now on for an accepted connection (counted from 1), else from
    // the moment it is accepted.
    void holdBack(int p_connection)
    {
        if (p_connection <= accepted())
            startHolding(p_connection);
        else
            m_holdOnAccept = p_connection;
    }

private:
    struct Link
    {
        QTcpSocket *client = nullptr;
        QByteArray fromClient; // until the stand-in's side is connected
        QByteArray fromService; // while held back
        bool holding = false;
    };

    void startHolding(int p_connection)
    {
        const std::shared_ptr<Link> link = m_links.at(p_connection - 1);
        link->holding = true;
        QTimer::singleShot(holdBackMs, link->client, [link] {
            link->holding = false;
            link->client->write(link->fromService);
            link->fromService.clear();
        });
    }

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            auto link = std::make_shared<Link>();
            link->client = client;
            m_links.append(link);

            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream, link] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
                else
                    link->fromClient.append(client->readAll());
            });
            connect(upstream, &QTcpSocket::connected, upstream, [upstream, link] {
                upstream->write(link->fromClient);
                link->fromClient.clear();
            });
            connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, link] {
                if (link->holding)
                    link->fromService.append(upstream->readAll());
                else
                    client->write(upstream->readAll());
            });
            connect(upstream, &QTcpSocket::disconnected, client, [client, link] {
                if (!link->holding)
                    client->disconnectFromHost();
            });
            connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
                upstream->disconnectFromHost();
                client->deleteLater();
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
            if (accepted() == m_holdOnAccept)
                startHolding(accepted());
        }
    }

    QTcpServer m_server;
    quint16 m_upstreamPort = 0;
    QList<std::shared_ptr<Link>> m_links;
    int m_holdOnAccept = 0;
};

const QString northKey = u"desk-0001"_s;
const QString southKey = u"desk-0002"_s;

QString invalidDetails(bool p_valid)
{
    return DeskHarness::callText(u"setDeskDetails"_s, {u""_s, u""_s, u""_s, u""_s, u""_s, 1, p_valid});
}

} // namespace

class OverlappingLookupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answerIsJudgedWhenItArrives_data();
    void answerIsJudgedWhenItArrives();

private:
    DelayingProxy m_proxy;
    StandInDirectoryService m_service;
    std::unique_ptr<DeskUnderTest> m_desk;
};

void OverlappingLookupsTest::initTestCase()
{
    QVERIFY(m_proxy.listen());
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(LOOKUP_SEED),
                                      u"https://127.0.0.1:%1"_s.arg(m_proxy.port())));
    m_proxy.setUpstreamPort(m_service.port());
}

void OverlappingLookupsTest::init()
{
    DeskHarness::forgetDesk();
    m_service.reset();
    m_desk = std::make_unique<DeskUnderTest>();
}

void OverlappingLookupsTest::cleanup()
{
    m_desk.reset();
    m_service.reportLogIfFailed();
}

void OverlappingLookupsTest::answerIsJudgedWhenItArrives_data()
{
    QTest::addColumn<bool>("oldLast");
    QTest::addColumn<int>("oldStatus");
    QTest::addColumn<QStringList>("expected"); // %1: the old answer's body

    const QString south = DeskHarness::callText(
        u"setDeskDetails"_s, {u"South Desk"_s, u"+49 89 555 0202"_s, u"Southern Service GmbH"_s, u"C-0002"_s,
                              u"south@service.example"_s, 2, true});
    const QString notFound = DeskHarness::callText(
        u"showMessage"_s, {u"Request Service Desk"_s, u"Support Desk key was not found!"_s, u"%1"_s});
    const QString failed = DeskHarness::callText(u"initialRequestFailed"_s, {u"%1"_s});

    QTest::newRow("old desk's record first") << false << 200 << QStringList{notFound, invalidDetails(false), south};
    // An answer for an earlier lookup that arrives after a later success is stale.
    QTest::newRow("old desk's record last") << true << 200 << QStringList{south};
    QTest::newRow("old failure first") << false << 500 << QStringList{failed, invalidDetails(false), south};
    // The later lookup has succeeded since: the old failure is stale too.
    QTest::newRow("old failure last") << true << 500 << QStringList{south};
}

void OverlappingLookupsTest::answerIsJudgedWhenItArrives()
{
    QFETCH(bool, oldLast);
    QFETCH(int, oldStatus);
    QFETCH(QStringList, expected);

    const QString oldPath = u"/v1/support_desks/key/"_s + northKey;
    const QString failureBody = u"{\"error\":\"overloaded\"}"_s;
    if (oldStatus != 200) {
        QVERIFY(m_service.addOverride({{u"path"_s, QRegularExpression::escape(oldPath)},
                                       {u"status"_s, oldStatus},
                                       {u"body"_s, failureBody}})
                > 0);
    }

    // One call first, so that the controller holds one open connection:
    // the old lookup then goes on it, the new one on a connection of its own.
    Tervalo &controller = m_desk->controller;
    controller.requestPairings();
    QVERIFY(m_desk->waitForCalls(u"showMessage"_s, 1));
    m_desk->root.calls.clear();
    const int open = m_proxy.accepted();

    m_proxy.holdBack(oldLast ? open : open + 1);
    controller.passwordEntered(u"south-secret"_s);
    controller.supportDeskKeyChangedByUser(northKey);
    controller.supportDeskKeyChangedByUser(southKey);

    const QStringList functions{u"showMessage"_s, u"setDeskDetails"_s, u"initialRequestFailed"_s};
    if (oldLast) {
        QVERIFY(m_desk->waitForCalls(u"setDeskDetails"_s, 1));
        // Once the stand-in has answered the old lookup, its answer is held
        // back and then given a moment to be handled, which leaves no trace
        // when the handling is right.
        QTRY_VERIFY_WITH_TIMEOUT(!DeskHarness::requestsTo(m_service.requests(), u"GET"_s, oldPath).isEmpty(),
                                 waitMs);
        QTest::qWait(holdBackMs + 1000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(DeskHarness::callTexts(m_desk->root, functions).size() >= expected.size(), waitMs);

    QStringList actual = DeskHarness::callTexts(m_desk->root, functions);
    const QList<QVariantList> messages = m_desk->root.callsOf(u"showMessage"_s);
    if (!messages.isEmpty()) {
        // The details are the north desk's answer as it came.
        const QString body = messages.first().at(2).toString();
        QCOMPARE(QJsonDocument::fromJson(body.toUtf8()).object().value(u"key"_s).toString(), northKey);
        actual.replaceInStrings(body, u"%1"_s);
    }
    const QString errorText = u"Error transferring https://127.0.0.1:%1%2 - server replied: Internal Server Error"_s
                                  .arg(m_proxy.port())
                                  .arg(oldPath);
    actual.replaceInStrings(errorText + failureBody, u"%1"_s);
    QCOMPARE(actual, expected);
    QCOMPARE(DeskHarness::storedValue(u"SupportDeskKey"_s).toString(), southKey);
}

QTEST_GUILESS_MAIN(OverlappingLookupsTest)
#include "tst_overlappinglookups.moc"
