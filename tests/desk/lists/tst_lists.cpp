// The two device lists against the stand-in directory service: what each
// reply adds and removes, in which order, what an element of each shape
// carries, and which set the next reply is compared with.

#include "deskharness.h"
#include "standindirectoryservice.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const int waitMs = 20000;

// Which of the two device lists a row works on; it picks the request path, the add and remove
// function names, and the message title.
enum class List { SupportRequests, Pairings };

// One reply to a list request and the root calls it must cause.
struct Step
{
    int status = 200;
    QString body;
    // Call texts as DeskHarness::callText makes them, in the exact order the reply must cause
    // them, compared against only the functions in listFunctions.
    QStringList expected;
};

const QString deskKey = u"list-desk"_s;
const QString deskPassword = u"lists"_s;

// showMessage is among them so that a failure in a step shows up as an unexpected extra call, and
// both lists' add and remove functions are kept so that a reply leaking into the other list is
// caught as well.
const QStringList listFunctions{u"addSupportRequest"_s, u"addPairing"_s, u"removeSupportRequest"_s,
                                u"removePairing"_s, u"showMessage"_s};

// Builds one list element with a connected client that has exactly one connection, "conn-" plus
// the client, and only a serial number among its tags; a support request wraps that pairing
// together with the message "msg-" plus the client.
QJsonObject device(List p_list, const QString &p_client, const QString &p_serial)
{
    const QJsonObject pairing{
        {u"client"_s, QJsonObject{{u"uuid"_s, p_client},
                                  {u"connected"_s, true},
                                  {u"connections"_s, QJsonArray{QJsonObject{{u"uuid"_s, u"conn-"_s + p_client}}}}}},
        {u"tags"_s, QJsonObject{{u"serial_number"_s, p_serial}}}};
    if (p_list == List::Pairings)
        return pairing;
    return {{u"message"_s, u"msg-"_s + p_client}, {u"pairing"_s, pairing}};
}

QString values(const QJsonArray &p_values)
{
    // Compact JSON of the form {"values":[...]}, the shape a list reply must have; values({})
    // gives the empty list that removes every device.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{u"values"_s, p_values}}).toJson(QJsonDocument::Compact));
}

// A reply listing the clients, each with its name as serial number.
QString listing(List p_list, const QStringList &p_clients)
{
    // Each client's own name doubles as its serial, so the expected add calls can be derived from
    // the client names alone.
    QJsonArray array;
    for (const QString &client : p_clients)
        array.append(device(p_list, client, client));
    return values(array);
}

// The add call that device() causes: serial first, then part number, OS, Quorel and project
// versions left empty because device() sets no such tags, then for a support request the message,
// then client, connection and connected as true.
QString added(List p_list, const QString &p_client, const QString &p_serial)
{
    const QString none;
    if (p_list == List::Pairings) {
        return DeskHarness::callText(u"addPairing"_s,
                                     {p_serial, none, none, none, none, p_client, u"conn-"_s + p_client, true});
    }
    return DeskHarness::callText(u"addSupportRequest"_s, {p_serial, none, none, none, none, u"msg-"_s + p_client,
                                                         p_client, u"conn-"_s + p_client, true});
}

// Expected adds follow the order of the reply, while removed() is fed names already in the order
// the controller removes them.
QStringList added(List p_list, const QStringList &p_clients)
{
    QStringList calls;
    for (const QString &client : p_clients)
        calls.append(added(p_list, client, client));
    return calls;
}

// A removal names only the client; callers pass the clients in the sorted order the controller
// uses.
QStringList removed(List p_list, const QStringList &p_clients)
{
    QStringList calls;
    for (const QString &client : p_clients) {
        calls.append(DeskHarness::callText(
            p_list == List::Pairings ? u"removePairing"_s : u"removeSupportRequest"_s, {client}));
    }
    return calls;
}

// The message a failed list request shows: a fixed title, a fixed text with the keeps-trying note,
// and p_details as the third argument, which is either the unexpected body or the error the
// request met.
QString failed(List p_list, const QString &p_details)
{
    const QString keepsTrying =
        u"\nTervalo keeps trying, and tells you again only if it fails after having worked in between."_s;
    return p_list == List::Pairings
        ? DeskHarness::callText(u"showMessage"_s, {u"Request Pairings"_s,
                                                   u"Error requesting support desk pairings"_s + keepsTrying,
                                                   p_details})
        : DeskHarness::callText(u"showMessage"_s, {u"Request Support Requests"_s,
                                                   u"Error requesting support requests"_s + keepsTrying,
                                                   p_details});
}

// Third argument of the failure message when the reply is not a list; the whole body follows the
// line break, empty if the body was empty.
QString unexpected(const QString &p_body)
{
    return u"The service's answer is not what this call expects:\n"_s + p_body;
}

// Row names carry the list so that the same case appears once per list in the test output.
QString rowName(List p_list, const char *p_case)
{
    return (p_list == List::Pairings ? u"pairings: "_s : u"support requests: "_s) + QString::fromLatin1(p_case);
}

} // namespace

// Needed so QFETCH can carry List and Step values, and so the data columns of type QList<Step> can
// be declared.
Q_DECLARE_METATYPE(List)
Q_DECLARE_METATYPE(Step)

class ListsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsAreSignedAsTheDeskAndReportEveryDevice_data();
    void listsAreSignedAsTheDeskAndReportEveryDevice();
    void repliesAddThenRemove_data();
    void repliesAddThenRemove();
    void deviceRecords_data();
    void deviceRecords();
    void theListsAreKeptApart();
    void newDeskRemovesThePreviousDesksDevices();
    void replyForAnEarlierDeskChangesNothing_data();
    void replyForAnEarlierDeskChangesNothing();
    void lateFailureFromBeforeALeaveIsNotTold_data();
    void lateFailureFromBeforeALeaveIsNotTold();
    void refreshAskedWhileItsRequestIsOutGoesAfterIt_data();
    void refreshAskedWhileItsRequestIsOutGoesAfterIt();

private:
    QString deskUuid(const QString &p_key = deskKey) const;
    QString listPath(List p_list, const QString &p_key = deskKey) const;
    // Validates the seeded desk, waits for the lookup's own list requests, then answers both lists
    // empty so a test starts from two empty sets.
    void startWithEmptyLists();
    // Answers the next request of the list with p_step and checks the calls it causes.
    void play(List p_list, const Step &p_step);
    // A valid desk whose lookup's follow-ups have all been answered.
    bool openSettledDesk();
    // Sends the desk's next request of p_call (the last part of its path),
    // which the service answers as p_answer (the fields of an override) says;
    // returns the override once the request has reached the service, or -1.
    // The desk sessions are polled by themselves.
    int sendAnsweredAs(const QString &p_call, const QJsonObject &p_answer);
    // Switches the desk to p_key and returns true only once a later setDeskDetails reports the
    // desk as valid, within waitMs.
    bool switchTo(const QString &p_key);

    // Shared by every test function and reset in init, so overrides and the request log start
    // empty each time.
    StandInDirectoryService m_service;
    // Recreated in init and destroyed in cleanup, so no test sees a controller that an earlier one
    // left with requests still in flight.
    std::unique_ptr<DeskUnderTest> m_desk;
};

void ListsTest::initTestCase()
{
    // The seed is what gives list-desk its uuid, its password and the devices d1 to d3 that the
    // tests below expect.
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(LISTS_SEED)));
}

void ListsTest::init()
{
    // The stored desk is forgotten first, so a new controller does not pick up the desk that the
    // previous test validated.
    DeskHarness::forgetDesk();
    m_service.reset();
    m_desk = std::make_unique<DeskUnderTest>();
}

void ListsTest::cleanup()
{
    // The controller goes before the log is reported, so nothing it still sends can land in a
    // finished test's report.
    m_desk.reset();
    m_service.reportLogIfFailed();
}

QString ListsTest::deskUuid(const QString &p_key) const
{
    return DeskHarness::deskOf(m_service.seed(), p_key).value(u"uuid"_s).toString();
}

QString ListsTest::listPath(List p_list, const QString &p_key) const
{
    // For example list-desk's pairings path is /v1/support_desks/ followed by its seeded uuid and
    // /pairings.
    return u"/v1/support_desks/"_s + deskUuid(p_key)
        + (p_list == List::Pairings ? u"/pairings"_s : u"/support_requests"_s);
}

void ListsTest::startWithEmptyLists()
{
    // The lookup's own follow-ups first, then both lists emptied.
    QVERIFY(m_desk->validate(deskKey, deskPassword));
    // The seeded list-desk has d1 and d2 asking for support and d2 and d3 paired, hence two adds
    // of each kind before the sets are emptied.
    QVERIFY(m_desk->waitForCalls(u"addSupportRequest"_s, 2));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 2));
    m_desk->root.calls.clear();
    // Emptying removes every seeded client of that list in sorted order, which also shows that the
    // lookup's replies filled the sets the next reply is compared with.
    play(List::SupportRequests, {200, values({}), removed(List::SupportRequests, {u"d1-client"_s, u"d2-client"_s})});
    play(List::Pairings, {200, values({}), removed(List::Pairings, {u"d2-client"_s, u"d3-client"_s})});
    // Cleared again so that tests see only the calls caused by their own steps.
    m_desk->root.calls.clear();
}

void ListsTest::play(List p_list, const Step &p_step)
{
    // The path is escaped because overrides match paths as regular expressions; escaping makes the
    // pattern match only this list's own path.
    QVERIFY(m_service.addOverride({{u"method"_s, u"GET"_s},
                                   {u"path"_s, QRegularExpression::escape(listPath(p_list))},
                                   {u"status"_s, p_step.status},
                                   {u"body"_s, p_step.body}})
            > 0);
    // Counting first lets several steps run on one desk: only the calls after this point are
    // compared with the step.
    const qsizetype before = DeskHarness::callTexts(m_desk->root, listFunctions).size();
    if (p_list == List::Pairings)
        m_desk->controller.requestPairings();
    else
        m_desk->controller.requestSupportRequests();
    // One reply causes all of its calls at once.
    QTRY_VERIFY_WITH_TIMEOUT(DeskHarness::callTexts(m_desk->root, listFunctions).size() > before, waitMs);
    QCOMPARE(DeskHarness::callTexts(m_desk->root, listFunctions).mid(before), p_step.expected);
}

bool ListsTest::openSettledDesk()
{
    // activeSessionsUpdated shows that the desk sessions poll has been answered too, so no reply
    // of the lookup can still arrive during the test.
    return m_desk->validate(deskKey, deskPassword) && m_desk->waitForCalls(u"addSupportRequest"_s, 2)
        && m_desk->waitForCalls(u"addPairing"_s, 2) && m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1);
}

int ListsTest::sendAnsweredAs(const QString &p_call, const QJsonObject &p_answer)
{
    QJsonObject answer = p_answer;
    answer.insert(u"method"_s, u"GET"_s);
    // Only this desk's own request of that kind matches, so no other request is answered by the
    // override.
    answer.insert(u"path"_s, QRegularExpression::escape(u"/v1/support_desks/"_s + deskUuid() + u'/' + p_call));
    const int id = m_service.addOverride(answer);
    // A failed addOverride gives no id, and sending without the override would test the wrong
    // answer.
    if (id <= 0)
        return -1;
    // Any other call, such as support_sessions, is not asked for here; the override waits for the
    // desk's next poll.
    if (p_call == u"support_requests"_s)
        m_desk->controller.requestSupportRequests();
    else if (p_call == u"pairings"_s)
        m_desk->controller.requestPairings();
    return QTest::qWaitFor([&] { return m_service.requestsAnsweredBy(id) > 0; }, waitMs) ? id : -1;
}

bool ListsTest::switchTo(const QString &p_key)
{
    // Both desks have the same password.
    const qsizetype valid = m_desk->root.callsOf(u"setDeskDetails"_s).size();
    m_desk->controller.supportDeskKeyChangedByUser(p_key);
    return QTest::qWaitFor(
        [&] {
            const QList<QVariantList> details = m_desk->root.callsOf(u"setDeskDetails"_s);
            // Both conditions are needed: a new setDeskDetails may report an invalid desk, which
            // would not count as a completed switch.
            return details.size() > valid && details.last().last().toBool();
        },
        waitMs);
}

void ListsTest::listsAreSignedAsTheDeskAndReportEveryDevice_data()
{
    QTest::addColumn<List>("list");
    QTest::addColumn<QStringList>("expected");

    // The seeded support requests: d1 with its first connection only, and d2; every tag of the
    // seed is passed through.
    QTest::newRow("support requests")
        << List::SupportRequests
        << QStringList{DeskHarness::callText(u"addSupportRequest"_s,
                                             {u"SN-D1"_s, u"PN-D1"_s, u"OS-D1"_s, u"QV-D1"_s, u"PV-D1"_s,
                                              u"Screen is dark."_s, u"d1-client"_s, u"d1-connection-first"_s, true}),
                       DeskHarness::callText(u"addSupportRequest"_s,
                                             {u"SN-D2"_s, u"PN-D2"_s, u"OS-D2"_s, u"QV-D2"_s, u"PV-D2"_s,
                                              u"Reboot loop."_s, u"d2-client"_s, u"d2-connection"_s, true})};
    // d3 is paired but not connected and has no connection, so its connection is the empty text
    // and connected is false.
    QTest::newRow("pairings")
        << List::Pairings
        << QStringList{DeskHarness::callText(u"addPairing"_s, {u"SN-D2"_s, u"PN-D2"_s, u"OS-D2"_s, u"QV-D2"_s,
                                                              u"PV-D2"_s, u"d2-client"_s, u"d2-connection"_s, true}),
                       DeskHarness::callText(u"addPairing"_s, {u"SN-D3"_s, u"PN-D3"_s, u"OS-D3"_s, u"QV-D3"_s,
                                                              u"PV-D3"_s, u"d3-client"_s, u""_s, false})};
}

void ListsTest::listsAreSignedAsTheDeskAndReportEveryDevice()
{
    QFETCH(List, list);
    QFETCH(QStringList, expected);

    // Only this list's add function is taken, because the lookup also fills the other list; any
    // removal or message at all would still show up.
    const QStringList functions{list == List::Pairings ? u"addPairing"_s : u"addSupportRequest"_s,
                                u"removeSupportRequest"_s, u"removePairing"_s, u"showMessage"_s};
    QVERIFY(m_desk->validate(deskKey, deskPassword));
    // The lookup requests both lists by itself; this waits for its two adds.
    QVERIFY(m_desk->waitForCalls(functions.first(), 2));
    QCOMPARE(DeskHarness::callTexts(m_desk->root, functions), expected);

    // And again on request: the same devices, nothing removed.
    m_desk->root.calls.clear();
    if (list == List::Pairings)
        m_desk->controller.requestPairings();
    else
        m_desk->controller.requestSupportRequests();
    // Every device of a reply is added again, even when it was already in the set.
    QVERIFY(m_desk->waitForCalls(functions.first(), 2));
    QCOMPARE(DeskHarness::callTexts(m_desk->root, functions), expected);

    // Signed with the desk's uuid and secret: the stand-in accepts nothing else.
    const QJsonArray sent = DeskHarness::requestsTo(m_service.requests(), u"GET"_s, listPath(list));
    QCOMPARE(sent.size(), 2);
    for (const QJsonValue &request : sent) {
        QVERIFY2(request.toObject().value(u"accepted"_s).toBool(),
                 qPrintable(request.toObject().value(u"reason"_s).toString()));
        // A list GET carries no query, no body and no content-md5 header.
        QCOMPARE(request.toObject().value(u"query"_s).toString(), QString());
        QCOMPARE(request.toObject().value(u"body"_s).toString(), QString());
        QVERIFY(!DeskHarness::headersOf(request.toObject()).contains(u"content-md5"_s));
    }
}

void ListsTest::repliesAddThenRemove_data()
{
    QTest::addColumn<List>("list");
    QTest::addColumn<QList<Step>>("steps");

    for (const List list : {List::SupportRequests, List::Pairings}) {
        const QStringList ab{u"A"_s, u"B"_s};
        // The second identical reply adds both again and removes nothing, since each device is
        // still in the set.
        QTest::newRow(qPrintable(rowName(list, "the same two twice")))
            << list << QList<Step>{{200, listing(list, ab), added(list, ab)}, {200, listing(list, ab), added(list, ab)}};

        // Case-sensitive UTF-16 order: capitals first, a prefix before the
        // longer text, and no locale placing "Ä" beside "A".
        const QStringList mixed{u"c"_s, u"Ä"_s, u"ab"_s, u"B"_s, u"z"_s, u"a"_s};
        QTest::newRow(qPrintable(rowName(list, "empty values remove all in UTF-16 order")))
            << list
            << QList<Step>{{200, listing(list, mixed), added(list, mixed)},
                           {200, values({}), removed(list, {u"B"_s, u"a"_s, u"ab"_s, u"c"_s, u"z"_s, u"Ä"_s})}};

        // A keeps its place: it is added again along with C, and only B, which is missing from the
        // reply, is removed, after all the adds.
        QTest::newRow(qPrintable(rowName(list, "adds first, then removes")))
            << list
            << QList<Step>{{200, listing(list, ab), added(list, ab)},
                           {200, listing(list, {u"C"_s, u"A"_s}), added(list, {u"C"_s, u"A"_s}) + removed(list, {u"B"_s})}};

        // Not a list, though without an error: a failure, and the devices stay.
        for (const QString &notAList : {u"{\"value\":[]}"_s, u"{\"values\":{\"0\":\"A\"}}"_s,
                                        u"<html>busy</html>"_s, QString()}) {
            QTest::newRow(qPrintable(rowName(list, "not a list: ") + notAList))
                << list
                << QList<Step>{{200, listing(list, ab), added(list, ab)},
                               {200, notAList, {failed(list, unexpected(notAList))}},
                               {200, listing(list, ab), added(list, ab)}};
        }

        // The set stays as the last good reply left it.
        const QString details = list == List::Pairings
            ? u"{\"error\":\"overloaded\"}"_s
            : u"Error transferring %1 - server replied: Internal Server Error"_s.arg(m_service.baseUrl() + listPath(list));
        const QStringList abc{u"A"_s, u"B"_s, u"C"_s};
        // The 500 changes no set: the next reply removes only C, so the set was still A, B and C.
        QTest::newRow(qPrintable(rowName(list, "an error keeps the set")))
            << list
            << QList<Step>{{200, listing(list, abc), added(list, abc)},
                           {500, u"{\"error\":\"overloaded\"}"_s, {failed(list, details)}},
                           {200, listing(list, ab), added(list, ab) + removed(list, {u"C"_s})}};

        // Both elements are added in order, but the set holds A once: the empty reply removes it
        // with a single call.
        QJsonArray twice{device(list, u"A"_s, u"first"_s), device(list, u"A"_s, u"second"_s)};
        QTest::newRow(qPrintable(rowName(list, "a client listed twice")))
            << list
            << QList<Step>{{200, values(twice), {added(list, u"A"_s, u"first"_s), added(list, u"A"_s, u"second"_s)}},
                           {200, values({}), removed(list, {u"A"_s})}};

        // For an element that is not an object, every field is empty and connected is false.
        const QString none;
        const QString empty = list == List::Pairings
            ? DeskHarness::callText(u"addPairing"_s, {none, none, none, none, none, none, none, false})
            : DeskHarness::callText(u"addSupportRequest"_s, {none, none, none, none, none, none, none, none, false});
        // The empty client is kept in the set, so the next empty reply removes it under the empty
        // name.
        QTest::newRow(qPrintable(rowName(list, "an element that is no object")))
            << list << QList<Step>{{200, values({7}), {empty}}, {200, values({}), removed(list, {none})}};
    }
}

void ListsTest::repliesAddThenRemove()
{
    QFETCH(List, list);
    QFETCH(QList<Step>, steps);

    // Each step builds on the set that the one before left behind.
    startWithEmptyLists();
    for (const Step &step : std::as_const(steps)) {
        play(list, step);
        // A failed check inside play only leaves play; this stops the later steps from running on
        // a broken state and adding their own errors.
        if (QTest::currentTestFailed())
            return;
    }
}

void ListsTest::deviceRecords_data()
{
    QTest::addColumn<List>("list");
    QTest::addColumn<QJsonObject>("element");
    QTest::addColumn<QVariantList>("expected");

    // Fields that are not a text come out as the empty text in the record.
    const QString none;
    const QJsonObject tags{{u"serial_number"_s, u"S"_s}, {u"part_number"_s, u"P"_s}, {u"OS_version"_s, u"O"_s},
                           {u"quorel_version"_s, u"Q"_s}, {u"project_version"_s, u"V"_s}};
    const auto pairing = [&](const QJsonObject &p_client, const QJsonObject &p_tags) {
        return QJsonObject{{u"client"_s, p_client}, {u"tags"_s, p_tags}};
    };
    // Undefined means that the connections member is left out entirely, which is not the same as
    // an empty or null value.
    const auto client = [](const QJsonValue &p_connected, const QJsonValue &p_connections) {
        QJsonObject c{{u"uuid"_s, u"U"_s}, {u"connected"_s, p_connected}};
        if (!p_connections.isUndefined())
            c.insert(u"connections"_s, p_connections);
        return c;
    };
    // Two connections: only the first one is taken as the device's connection.
    const QJsonArray two{QJsonObject{{u"uuid"_s, u"first"_s}}, QJsonObject{{u"uuid"_s, u"second"_s}}};

    struct Shape
    {
        const char *name;
        QJsonObject pairing;
        // The support request record has the same fields with the message inserted after the five
        // tags.
        QVariantList record; // serial, part, OS, Quorel, project, client, connection, connected
    };
    // Connected is true only for a JSON true; "true" as text and 1 as number both give false, and
    // a tag that is a number gives an empty field.
    const QList<Shape> shapes{
        {"several connections: the first", pairing(client(true, two), tags),
         {u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, u"U"_s, u"first"_s, true}},
        {"no connections member", pairing(client(true, QJsonValue::Undefined), tags),
         {u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, u"U"_s, none, true}},
        {"first connection no object", pairing(client(true, QJsonArray{7, two.at(1)}), tags),
         {u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, u"U"_s, none, true}},
        {"connected as text", pairing(client(u"true"_s, two), tags),
         {u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, u"U"_s, u"first"_s, false}},
        {"connected as number", pairing(client(1, two), tags),
         {u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, u"U"_s, u"first"_s, false}},
        {"numbers are not texts",
         pairing(QJsonObject{{u"uuid"_s, 12}, {u"connected"_s, true}, {u"connections"_s, QJsonArray{QJsonObject{{u"uuid"_s, 3}}}}},
                 QJsonObject{{u"serial_number"_s, 42}, {u"part_number"_s, u"P"_s}}),
         {none, u"P"_s, none, none, none, none, none, true}},
        {"client and tags not objects", QJsonObject{{u"client"_s, u"U"_s}, {u"tags"_s, QJsonArray{u"S"_s}}},
         {none, none, none, none, none, none, none, false}},
    };

    // Each shape is run as a pairing and also wrapped in a support request with message "M".
    for (const Shape &shape : shapes) {
        const QVariantList r = shape.record;
        QTest::newRow(qPrintable(rowName(List::Pairings, shape.name)))
            << List::Pairings << shape.pairing << r;
        QTest::newRow(qPrintable(rowName(List::SupportRequests, shape.name)))
            << List::SupportRequests << QJsonObject{{u"message"_s, u"M"_s}, {u"pairing"_s, shape.pairing}}
            << r.mid(0, 5) + QVariantList{u"M"_s} + r.mid(5);
    }
    QTest::newRow("support requests: message not text")
        << List::SupportRequests
        << QJsonObject{{u"message"_s, 5}, {u"pairing"_s, pairing(client(true, two), tags)}}
        << QVariantList{u"S"_s, u"P"_s, u"O"_s, u"Q"_s, u"V"_s, none, u"U"_s, u"first"_s, true};
    // Without a pairing only the message is kept; everything else is empty and not connected.
    QTest::newRow("support requests: no pairing")
        << List::SupportRequests << QJsonObject{{u"message"_s, u"M"_s}}
        << QVariantList{none, none, none, none, none, u"M"_s, none, none, false};
}

void ListsTest::deviceRecords()
{
    QFETCH(List, list);
    QFETCH(QJsonObject, element);
    QFETCH(QVariantList, expected);

    // Starting empty means the single add call is the whole expected output.
    startWithEmptyLists();
    play(list, {200, values({element}),
                {DeskHarness::callText(list == List::Pairings ? u"addPairing"_s : u"addSupportRequest"_s, expected)}});
}

void ListsTest::theListsAreKeptApart()
{
    // d2-client is both asking for support and paired.
    QVERIFY(m_desk->validate(deskKey, deskPassword));
    QVERIFY(m_desk->waitForCalls(u"addSupportRequest"_s, 2));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 2));
    m_desk->root.calls.clear();

    // Emptying the pairings removes d2 from that set only; d2 stays among the support requests.
    play(List::Pairings, {200, values({}), removed(List::Pairings, {u"d2-client"_s, u"d3-client"_s})});
    // d2 is added again and only d1 is removed, because the support request set still held both of
    // them.
    play(List::SupportRequests, {200, listing(List::SupportRequests, {u"d2-client"_s}),
                                 added(List::SupportRequests, {u"d2-client"_s})
                                     + removed(List::SupportRequests, {u"d1-client"_s})});
    // d2 counts as new here only because the pairings set was emptied; no support request is
    // touched.
    play(List::Pairings, {200, listing(List::Pairings, {u"d2-client"_s}), added(List::Pairings, {u"d2-client"_s})});
}

void ListsTest::newDeskRemovesThePreviousDesksDevices()
{
    QVERIFY(m_desk->validate(deskKey, deskPassword));
    QVERIFY(m_desk->waitForCalls(u"addSupportRequest"_s, 2));
    QVERIFY(m_desk->waitForCalls(u"addPairing"_s, 2));
    m_desk->root.calls.clear();
    // Clearing the log leaves only the other desk's requests to check below.
    m_service.clearRequests();

    // The other desk has the same password; its lookup's follow-ups compare
    // with what the first desk listed.
    m_desk->controller.supportDeskKeyChangedByUser(u"other-desk"_s);
    QVERIFY(m_desk->waitForCalls(u"removeSupportRequest"_s, 2));
    QVERIFY(m_desk->waitForCalls(u"removePairing"_s, 1));
    const QStringList pairings{u"addPairing"_s, u"removePairing"_s};
    const QStringList requests{u"addSupportRequest"_s, u"removeSupportRequest"_s};
    QCOMPARE(DeskHarness::callTexts(m_desk->root, requests), removed(List::SupportRequests, {u"d1-client"_s, u"d2-client"_s}));
    // Adds come before removals even across a desk change.
    QCOMPARE(DeskHarness::callTexts(m_desk->root, pairings),
             (QStringList{DeskHarness::callText(u"addPairing"_s, {u"SN-D3"_s, u"PN-D3"_s, u"OS-D3"_s, u"QV-D3"_s,
                                                                   u"PV-D3"_s, u"d3-client"_s, u""_s, false})}
              + removed(List::Pairings, {u"d2-client"_s})));

    // Sent as the other desk now.
    const QJsonArray log = m_service.requests();
    for (const List list : {List::SupportRequests, List::Pairings}) {
        const QJsonArray sent = DeskHarness::requestsTo(log, u"GET"_s, listPath(list, u"other-desk"_s));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().toObject().value(u"accepted"_s).toBool());
    }
}

void ListsTest::replyForAnEarlierDeskChangesNothing_data()
{
    QTest::addColumn<QString>("call"); // the last part of the desk's path
    QTest::addColumn<QString>("body"); // all about a device of the earlier desk
    QTest::addColumn<bool>("otherDesk"); // else the same desk turns invalid

    // An unfinished session of a client that would otherwise be counted as active.
    const QString sessions = values({QJsonObject{
        {u"client"_s, QJsonObject{{u"uuid"_s, u"stale-client"_s}, {u"connected"_s, true}}},
        {u"finished_ts"_s, QJsonValue::Null}}});
    // Each call is run with two changes: a switch to another desk, and the same desk looked up
    // again.
    for (const bool otherDesk : {true, false}) {
        const char *change = otherDesk ? "another desk valid" : "desk no longer valid";
        QTest::addRow("support requests, %s", change)
            << u"support_requests"_s << listing(List::SupportRequests, {u"stale-client"_s}) << otherDesk;
        QTest::addRow("pairings, %s", change) << u"pairings"_s << listing(List::Pairings, {u"stale-client"_s})
                                              << otherDesk;
        QTest::addRow("desk sessions, %s", change) << u"support_sessions"_s << sessions << otherDesk;
    }
}

void ListsTest::replyForAnEarlierDeskChangesNothing()
{
    QFETCH(QString, call);
    QFETCH(QString, body);
    QFETCH(bool, otherDesk);

    QVERIFY(openSettledDesk());

    // The desk's next request of this kind is answered late.
    const int lateMs = 1500;
    // The reply is held back 1.5 s, long enough for the change below to happen first.
    QVERIFY(sendAnsweredAs(call, {{u"body"_s, body}, {u"delay_ms"_s, lateMs}}) > 0);

    // Before it arrives, the desk has changed, or is being looked up again
    // and that lookup is slower still.
    m_desk->root.calls.clear();
    if (otherDesk) {
        m_desk->controller.supportDeskKeyChangedByUser(u"other-desk"_s);
    } else {
        // The new lookup fails only after 3 s, so it is still pending when the late reply arrives
        // at 1.5 s.
        QVERIFY(m_service.addOverride({{u"path"_s, QRegularExpression::escape(u"/v1/support_desks/key/"_s + deskKey)},
                                       {u"status"_s, 503},
                                       {u"delay_ms"_s, 2 * lateMs}})
                > 0);
        m_desk->controller.passwordEntered(deskPassword);
    }
    // 2.5 s: past the late reply, but short of the slow lookup's failure at 3 s.
    QTest::qWait(lateMs + 1000);

    for (const RecordingRoot::Call &c : std::as_const(m_desk->root.calls)) {
        const QString text = DeskHarness::callText(c.function, c.arguments);
        QVERIFY2(!text.contains(u"stale-client"_s), qPrintable(text));
        // One active session would be the stale one, counted from the late reply.
        QVERIFY2(text != DeskHarness::callText(u"activeSessionsUpdated"_s, {1}), qPrintable(text));
    }
    if (otherDesk) {
        // Only the other desk's validation shows up; the late reply added or removed nothing.
        QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).size(), 1);
        QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).first().first().toString(), u"Other Desk"_s);
    } else {
        // Nothing at all until the slow lookup fails.
        QCOMPARE(m_desk->root.calls.size(), 0);
        // The failing lookup is then told as usual, so the stale reply did not block it.
        QVERIFY(m_desk->waitForCalls(u"initialRequestFailed"_s, 1));
    }
}

void ListsTest::lateFailureFromBeforeALeaveIsNotTold_data()
{
    QTest::addColumn<QString>("call"); // the last part of the desk's path

    QTest::newRow("support requests") << u"support_requests"_s;
    QTest::newRow("pairings") << u"pairings"_s;
    QTest::newRow("desk sessions") << u"support_sessions"_s;
}

void ListsTest::lateFailureFromBeforeALeaveIsNotTold()
{
    QFETCH(QString, call);

    QVERIFY(openSettledDesk());

    // The desk's next request of this kind fails, late.
    const int lateMs = 4000;
    // The failure comes 4 s later, after the switches below have taken place.
    QVERIFY(sendAnsweredAs(call, {{u"status"_s, 503}, {u"delay_ms"_s, lateMs}}) > 0);

    // Meanwhile the agent goes to the other desk and comes back, and this
    // desk's call is answered again before the late failure arrives.
    QVERIFY(switchTo(u"other-desk"_s));
    QVERIFY(switchTo(deskKey));
    const double back = StandInDirectoryService::now();
    const QString path = u"/v1/support_desks/"_s + deskUuid() + u'/' + call;
    // The lists are asked for by the switch back; the desk sessions come from polling, and the
    // wait takes two of their requests since the return.
    if (call != u"support_sessions"_s)
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsTo(path, back) >= 1, waitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestsTo(path, back) >= 2, waitMs);
    // Past the late failure, which now has to arrive before the check below.
    QTest::qWait(lateMs + 1000);

    // What failed was asked before the leave: the call works now.
    QCOMPARE(DeskHarness::callTexts(m_desk->root, {u"showMessage"_s}), QStringList());
}

void ListsTest::refreshAskedWhileItsRequestIsOutGoesAfterIt_data()
{
    QTest::addColumn<List>("list");

    QTest::newRow("support requests") << List::SupportRequests;
    QTest::newRow("pairings") << List::Pairings;
}

void ListsTest::refreshAskedWhileItsRequestIsOutGoesAfterIt()
{
    QFETCH(List, list);

    QVERIFY(openSettledDesk());

    // The service answers the first one late; the agent clicks again meanwhile.
    const double since = StandInDirectoryService::now();
    m_desk->root.calls.clear();
    // The first reply is held 1.5 s, so both clicks below come while it is out.
    QVERIFY(sendAnsweredAs(list == List::Pairings ? u"pairings"_s : u"support_requests"_s,
                           {{u"work"_s, true}, {u"delay_ms"_s, 1500}})
            > 0);
    for (int click = 0; click < 2; ++click) {
        if (list == List::Pairings)
            m_desk->controller.requestPairings();
        else
            m_desk->controller.requestSupportRequests();
    }
    QTest::qWait(300);
    // After 300 ms only the request that is out has reached the service: the clicks have not sent
    // a second one.
    QCOMPARE(m_service.requestsTo(listPath(list), since), qsizetype(1));

    // The click is kept: once the first has ended it goes out, once.
    const QString added = list == List::Pairings ? u"addPairing"_s : u"addSupportRequest"_s;
    // Four adds: the seeded list has two devices, so two come from each reply, and only the held
    // one and one queued after it are sent.
    QVERIFY(m_desk->waitForCalls(added, 4));
    QCOMPARE(m_service.requestsTo(listPath(list), since), qsizetype(2));
    QTest::qWait(1000);
    // A second later there is still no third request, so the two clicks went out as one.
    QCOMPARE(m_service.requestsTo(listPath(list), since), qsizetype(2));
    QCOMPARE(m_desk->root.callsOf(added).size(), 4);
}

QTEST_GUILESS_MAIN(ListsTest)
#include "tst_lists.moc"
