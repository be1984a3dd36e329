// The desk uuid from the lookup and the session uuid from the session start
// go into the paths of later calls. Whatever they hold, each travels as one
// percent-encoded segment, the request is signed for the path that is sent,
// and the stand-in finds the desk or session by the decoded value. A value
// that Qt would resolve as a dot segment is refused where it comes in.

#include "deskharness.h"
#include "standindirectoryservice.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString password = u"paths"_s;
const QStringList reportFunctions{u"showMessage"_s, u"setDeskDetails"_s, u"initialRequestFailed"_s};

QJsonObject startOverride(const QString &p_sessionUuid)
{
    const QJsonObject reply{{u"uuid"_s, p_sessionUuid}, {u"secret"_s, u"s3cr3t"_s}};
    return {{u"method"_s, u"POST"_s},
            {u"path"_s, u"/v1/support_sessions"_s},
            {u"body"_s, QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))}};
}

} // namespace

class ServicePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifiersTravelAsOneSegment_data();
    void identifiersTravelAsOneSegment();
    void dotSegmentsAreRefused_data();
    void dotSegmentsAreRefused();

private:
    StandInDirectoryService m_service;
    // A password change writes the desk record to the working folder.
    QTemporaryDir m_workingFolder;
    std::unique_ptr<DeskUnderTest> m_desk;
};

void ServicePathsTest::initTestCase()
{
    QVERIFY(m_workingFolder.isValid());
    QVERIFY(QDir::setCurrent(m_workingFolder.path()));
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(PATHS_SEED)));
}

void ServicePathsTest::init()
{
    DeskHarness::forgetDesk();
    m_service.reset();
    m_desk = std::make_unique<DeskUnderTest>();
}

void ServicePathsTest::cleanup()
{
    m_desk.reset();
    m_service.reportLogIfFailed();
}

void ServicePathsTest::identifiersTravelAsOneSegment_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("segment"); // the desk's uuid, which is also its session's

    QTest::newRow("plain uuid") << u"plain-desk"_s << u"conn-5"_s << u"d0d0d0d0-0000-4000-8000-000000000001"_s;
    QTest::newRow("question mark") << u"query-desk"_s << u"conn-0"_s << u"a%3Fb"_s;
    QTest::newRow("slash and hash") << u"segments-desk"_s << u"conn-1"_s << u"a%2Fb%23c"_s;
    QTest::newRow("umlaut, blank and percent") << u"umlaut-desk"_s << u"conn-2"_s << u"%C3%BC%20b%25"_s;
}

void ServicePathsTest::identifiersTravelAsOneSegment()
{
    QFETCH(QString, key);
    QFETCH(QString, connection);
    QFETCH(QString, segment);

    // The lookup's own follow-ups: both lists and the desk's sessions.
    QVERIFY(m_desk->validate(key, password));
    QVERIFY(m_desk->waitForCalls(u"addSupportRequest"_s, 1));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 1));
    QVERIFY(m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1));

    // The session the start reply names is the desk's own seeded one.
    const QJsonObject desk = DeskHarness::deskOf(m_service.seed(), key);
    QVERIFY(m_service.addOverride(startOverride(desk.value(u"uuid"_s).toString())) > 0);
    m_desk->controller.initiateSupportSession(connection, u"help"_s);
    QVERIFY(m_desk->waitForCalls(u"updateSessionState"_s, 1));
    QCOMPARE(m_desk->root.callsOf(u"updateSessionState"_s).first().at(1).toString(), u"PENDING"_s);

    m_desk->controller.changePassword(password, password);
    QVERIFY(m_desk->waitForCalls(u"showMessage"_s, 1));
    QCOMPARE(m_desk->root.callsOf(u"showMessage"_s).first().first().toString(), u"Password change successful"_s);

    const QString deskPath = u"/v1/support_desks/"_s + segment;
    const QList<QPair<QString, QString>> calls{{u"GET"_s, deskPath + u"/support_requests"_s},
                                               {u"GET"_s, deskPath + u"/pairings"_s},
                                               {u"GET"_s, deskPath + u"/support_sessions"_s},
                                               {u"PUT"_s, deskPath},
                                               {u"GET"_s, u"/v1/support_sessions/"_s + segment}};
    const QJsonArray log = m_service.requests();
    for (const auto &[method, path] : calls) {
        const QJsonArray sent = DeskHarness::requestsTo(log, method, path);
        QVERIFY2(!sent.isEmpty(), qPrintable(method + u' ' + path));
        for (const QJsonValue &request : sent) {
            const QJsonObject r = request.toObject();
            QVERIFY2(r.value(u"accepted"_s).toBool(), qPrintable(path + u": "_s + r.value(u"reason"_s).toString()));
            // Only the desk-sessions poll has a query; nothing of the uuid ends up there.
            const QString query = r.value(u"query"_s).toString();
            if (path.endsWith(u"/support_sessions"_s))
                QVERIFY2(query.startsWith(u"date_from="_s) && !query.contains(u'&'), qPrintable(query));
            else
                QCOMPARE(query, QString());
        }
    }
    // Every call the controller made was answered as the desk's own.
    for (const QJsonValue &request : log)
        QVERIFY2(request.toObject().value(u"accepted"_s).toBool(),
                 qPrintable(request.toObject().value(u"path"_s).toString()));
}

void ServicePathsTest::dotSegmentsAreRefused_data()
{
    QTest::addColumn<QString>("deskKey");
    QTest::addColumn<QString>("sessionUuid"); // empty: the desk's own uuid is the dot segment

    QTest::newRow("desk uuid ..") << u"dots-desk"_s << QString();
    QTest::newRow("desk uuid .") << u"dot-desk"_s << QString();
    QTest::newRow("session uuid ..") << u"plain-desk"_s << u".."_s;
    QTest::newRow("session uuid .") << u"plain-desk"_s << u"."_s;
}

void ServicePathsTest::dotSegmentsAreRefused()
{
    QFETCH(QString, deskKey);
    QFETCH(QString, sessionUuid);

    const QString none;
    if (sessionUuid.isEmpty()) {
        // Such a desk could not be asked for anything: its key is as good as unknown.
        QVERIFY(!m_desk->validate(deskKey, password));
        const QJsonObject desk = DeskHarness::deskOf(m_service.state(), deskKey);
        const QList<QVariantList> messages = m_desk->root.callsOf(u"showMessage"_s);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().mid(0, 2),
                 (QVariantList{u"Request Service Desk"_s, u"Support Desk key was not found!"_s}));
        QCOMPARE(QJsonDocument::fromJson(messages.first().at(2).toString().toUtf8()).object().value(u"uuid"_s),
                 desk.value(u"uuid"_s));
        QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).last(), (QVariantList{none, none, none, none, none, 1, false}));
        QTest::qWait(1500);
        QCOMPARE(m_service.requests().size(), 1);
        return;
    }

    QVERIFY(m_desk->validate(deskKey, password));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 1));
    m_desk->root.calls.clear();
    QVERIFY(m_service.addOverride(startOverride(sessionUuid)) > 0);
    m_desk->controller.initiateSupportSession(u"conn-5"_s, u"help"_s);
    QVERIFY(m_desk->waitForCalls(u"showMessage"_s, 1));
    const QVariantList message = m_desk->root.callsOf(u"showMessage"_s).first();
    QCOMPARE(message.mid(0, 2),
             (QVariantList{u"Connect to device"_s,
                           u"It is not known whether the support connection was established: the service did not "
                           "confirm it. A session that it may have started cannot be followed from here."_s}));
    const QString prefix = u"The service's answer is not what this call expects:\n"_s;
    QVERIFY(message.at(2).toString().startsWith(prefix));
    QCOMPARE(QJsonDocument::fromJson(message.at(2).toString().mid(prefix.size()).toUtf8())
                 .object().value(u"uuid"_s).toString(),
             sessionUuid);

    // No state poll goes anywhere: only the desk's own calls follow, and the
    // row that asked is let go of.
    QTest::qWait(1500);
    QCOMPARE(m_desk->root.callsOf(u"updateSessionState"_s), (QList<QVariantList>{{u"conn-5"_s, u"VNCCLOSED"_s, u""_s}}));
    for (const QJsonValue &request : m_service.requests()) {
        const QString path = request.toObject().value(u"path"_s).toString();
        QVERIFY2(path.startsWith(u"/v1/support_desks/"_s) || path == u"/v1/support_sessions"_s, qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(ServicePathsTest)
#include "tst_servicepaths.moc"
