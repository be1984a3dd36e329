/*
 * Drives the window's support-request and pairing lists through a WindowFixture. Each test loads
 * the window and usually makes the desk valid. It then feeds devices in with reportSupportRequest
 * and reportPairing, or emits the RecordingController's signals directly. Rows, labels, footers
 * and geometry are read back by object name, and slot calls the window makes are read from the
 * controller's record. One fixture serves every test and is unloaded in cleanup, which also
 * restores the C locale and fails a test on any log problem collected.
 */
#include "testenvironment.h"
#include "windowfixture.h"

#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// Object names of the two columns that hold the rows; rows() and viewOf look rows up under these,
// while the scrollable lists themselves are named deviceList and deviceListPairings.
const QString requests = QStringLiteral("deviceListLayout");
const QString pairings = QStringLiteral("deviceListLayoutPairings");

// Builds a connected device whose fields are all fixed except serial and client UUID. The
// connection UUID is "conn-" plus the client UUID, so device("A", "client-a") gets
// "conn-client-a", and the message is always "help".
Device device(const QString &p_serial, const QString &p_clientUUID)
{
    return Device{p_serial, QStringLiteral("PN-1"), QStringLiteral("OS-1"), QStringLiteral("Q-1"),
                  QStringLiteral("PR-1"), QStringLiteral("help"), p_clientUUID,
                  QStringLiteral("conn-") + p_clientUUID, true};
}

// Reads each row's serial in list order; with p_visibleOnly only rows whose visible property is
// true count, which is how the filter tests see what a filter shows.
QStringList serials(const QList<QObject *> &p_rows, bool p_visibleOnly = false)
{
    QStringList result;
    for (const QObject *row : p_rows) {
        if (!p_visibleOnly || row->property("visible").toBool())
            result.append(row->property("serial").toString());
    }
    return result;
}

} // namespace

// The two device lists: rows added, updated, removed and filtered, the
// empty-list labels, the content heights and the periodic refresh.
class TestDeviceLists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void emptyListsShowTheirLabels();
    void reportsAddOrUpdateInPlace();
    void pairingsNeverCarryAMessage();
    void removeKeepsTheOthersInOrder();
    void clearingShowsBothLabelsAgain();
    void contentHeightReachesTheLastRow_data();
    void contentHeightReachesTheLastRow();
    void filterMovesNeitherList_data();
    void filterMovesNeitherList();
    void keyboardFocusBringsItsRowIntoView_data();
    void keyboardFocusBringsItsRowIntoView();
    void clickOnAPartlyShownConnectKeepsTheList();
    void reportsReachTheirRowsInBothLists();
    void anyTextIsAKey_data();
    void anyTextIsAKey();
    void destroyedRowsAreForgotten_data();
    void destroyedRowsAreForgotten();
    void filter_data();
    void filter();
    void filterAppliesOnlyWhenItsTextChanges();
    void refreshButtonsAskAtOnce();
    void autoRefreshAsksWhileTickedAndValid();
    void autoRefreshIsSilentWhileInvalid();

private:
    QString loadValid();
    // Eight online devices in each list, each with a Connect that can take the
    // focus; p_tallRow, if any, is taller than its list.
    void reportOnlineDevices(int p_tallRow = -1);
    // The scroll view's flickable of the list that holds p_item, and the row of p_item.
    QQuickItem *viewOf(QQuickItem *p_item, QQuickItem **p_row = nullptr) const;
    void typeFilter(const QString &p_field, const QString &p_text);
    // The rows of p_column that show, in list order, and where the lowest of them ends.
    QList<QQuickItem *> shownRows(const QString &p_column, qreal *p_bottom) const;

    // One fixture for all tests; cleanup unloads it after each one, so every test starts from a
    // fresh load.
    WindowFixture m_fixture;
};

// Runs once: isolates the user folders for the whole run before any window loads, and starts
// watching the log that cleanup drains after each test.
void TestDeviceLists::initTestCase()
{
    TestEnvironment::isolateUserFolders();
    WindowFixture::watchLog();
}

// Runs after every test: the default locale goes back to C because the filter test may set
// Turkish, the window is unloaded, and any log problems gathered during the test fail it with
// their texts joined by newlines.
void TestDeviceLists::cleanup()
{
    QLocale::setDefault(QLocale::c());
    m_fixture.unload();
    const QStringList problems = WindowFixture::takeLogProblems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// Loads with the key "KEY" and, only when loading succeeded, reports desk details so the desk
// counts as valid. Returns the load failure text, empty on success, so callers wrap it in
// QVERIFY2. Tests that need an invalid desk call load directly.
QString TestDeviceLists::loadValid()
{
    const QString failure = m_fixture.load(QStringLiteral("KEY"));
    if (failure.isEmpty())
        m_fixture.reportDesk(2);
    return failure;
}

// Device i gets serial i and client-i in both lists. The row at p_tallRow gets an OS version of
// forty lines. With the default -1 no index matches and all rows stay short.
void TestDeviceLists::reportOnlineDevices(int p_tallRow)
{
    for (int i = 0; i < 8; ++i) {
        Device each = device(QString::number(i), QStringLiteral("client-%1").arg(i));
        if (i == p_tallRow) {
            QStringList lines;
            for (int line = 0; line < 40; ++line)
                lines.append(QStringLiteral("module %1 loaded").arg(line));
            each.osVersion = lines.join(QLatin1Char('\n'));
        }
        m_fixture.reportSupportRequest(each);
        m_fixture.reportPairing(each);
    }
}

// Walks up from p_item one parent at a time until an item's parent is one of the two row columns;
// that item is the row, and the column's grandparent is the view returned. Returns null, leaving
// p_row untouched, when p_item sits in neither list.
QQuickItem *TestDeviceLists::viewOf(QQuickItem *p_item, QQuickItem **p_row) const
{
    const QQuickItem *columns[] = {m_fixture.item(requests), m_fixture.item(pairings)};
    for (QQuickItem *row = p_item; row && row->parentItem(); row = row->parentItem()) {
        for (const QQuickItem *column : columns) {
            if (row->parentItem() == column) {
                if (p_row)
                    *p_row = row;
                return column->parentItem()->parentItem();
            }
        }
    }
    return nullptr;
}

// Clicking the field gives it focus before typing. The compare holds only if the field was empty
// beforehand, so a test that adds text later uses m_fixture.type directly.
void TestDeviceLists::typeFilter(const QString &p_field, const QString &p_text)
{
    QVERIFY(m_fixture.click(m_fixture.item(p_field)));
    m_fixture.type(p_text);
    QCOMPARE(m_fixture.text(p_field), p_text);
}

// p_bottom is the largest y plus height among visible rows and stays 0 when none shows. Example:
// visible rows at y 0 and 50, each 40 high, give a bottom of 90. Rows are cast without a check, so
// every row must be a QQuickItem.
QList<QQuickItem *> TestDeviceLists::shownRows(const QString &p_column, qreal *p_bottom) const
{
    QList<QQuickItem *> shown;
    *p_bottom = 0;
    for (QObject *row : m_fixture.rows(p_column)) {
        auto *item = qobject_cast<QQuickItem *>(row);
        if (item->isVisible()) {
            shown.append(item);
            *p_bottom = std::max(*p_bottom, item->y() + item->height());
        }
    }
    return shown;
}

// Loaded without a key or desk details: each empty list shows its label, and the list's content is
// exactly the label's height.
void TestDeviceLists::emptyListsShowTheirLabels()
{
    QVERIFY2(m_fixture.load().isEmpty(), "load failed");
    // Each list paired with its empty label and that label's expected text.
    const struct {
        const char *list;
        const char *label;
        QString text;
    } sections[] = {{"deviceList", "labelNoSupportRequests", QStringLiteral("<NO ACTIVE SUPPORT REQUESTS>")},
                    {"deviceListPairings", "labelNoPairing", QStringLiteral("<NO PAIRED DEVICES>")}};
    for (const auto &section : sections) {
        QQuickItem *label = m_fixture.item(QString::fromLatin1(section.label));
        QQuickItem *list = m_fixture.item(QString::fromLatin1(section.list));
        QCOMPARE(label->property("text").toString(), section.text);
        QVERIFY(label->isVisible());
        QVERIFY(label->height() > 0);
        QCOMPARE(list->property("contentHeight").toReal(), label->height());
    }
    for (const char *checkbox : {"requestAutoRefreshCheckbox", "pairAutoRefreshCheckbox"}) {
        QCOMPARE(m_fixture.text(QString::fromLatin1(checkbox)), QStringLiteral("Auto Refresh"));
        QCOMPARE(m_fixture.object(QString::fromLatin1(checkbox))->property("checked"), QVariant(true));
    }
    // Both timers repeat every 2000 ms and are already running right after load.
    for (const char *timer : {"requestAutoRefreshTimer", "pairAutoRefreshTimer"}) {
        QObject *found = m_fixture.object(QString::fromLatin1(timer));
        QCOMPARE(found->property("interval"), QVariant(2000));
        QCOMPARE(found->property("repeat"), QVariant(true));
        QCOMPARE(found->property("running"), QVariant(true));
    }
}

// Reporting client-a again replaces every field of its row in place, serial included, instead of
// adding a third row. The footer therefore still counts 2, and the pairing list stays empty.
void TestDeviceLists::reportsAddOrUpdateInPlace()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    m_fixture.reportSupportRequest(device(QStringLiteral("A"), QStringLiteral("client-a")));
    m_fixture.reportSupportRequest(device(QStringLiteral("B"), QStringLiteral("client-b")));
    const Device changed{QStringLiteral("A2"), QStringLiteral("PN-9"), QStringLiteral("OS-9"),
                         QStringLiteral("Q-9"), QStringLiteral("PR-9"), QStringLiteral("again"),
                         QStringLiteral("client-a"), QStringLiteral("conn-9"), false};
    m_fixture.reportSupportRequest(changed);

    const QList<QObject *> rows = m_fixture.rows(requests);
    QCOMPARE(serials(rows), QStringList({QStringLiteral("A2"), QStringLiteral("B")}));
    QObject *row = rows.first();
    QCOMPARE(row->property("partNumber").toString(), changed.partNumber);
    QCOMPARE(row->property("osVersion").toString(), changed.osVersion);
    QCOMPARE(row->property("quorelVersion").toString(), changed.quorelVersion);
    QCOMPARE(row->property("projectVersion").toString(), changed.projectVersion);
    QCOMPARE(row->property("message").toString(), changed.message);
    QCOMPARE(row->property("connectionUUID").toString(), changed.connectionUUID);
    QCOMPARE(row->property("clientConnected"), QVariant(false));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 2"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 0"));

    QVERIFY(!m_fixture.item(QStringLiteral("labelNoSupportRequests"))->isVisible());
    auto *first = qobject_cast<QQuickItem *>(row);
    QVERIFY(first->height() > 0);
    // Two rows and one gap: content height is 2 × row height + spacing, e.g. rows of 60 with
    // spacing 4 give 124. This holds because A2 and B both have one-line fields and so share a
    // height.
    QVERIFY(m_fixture.settle());
    QCOMPARE(m_fixture.item(QStringLiteral("deviceList"))->property("contentHeight").toReal(),
             2 * first->height() + m_fixture.item(requests)->property("spacing").toReal());
    // The row's width follows the column's width, possibly a frame later, hence the retrying
    // compare.
    QTRY_COMPARE_WITH_TIMEOUT(first->width(), m_fixture.item(requests)->width(), WindowFixture::timeout);
    QVERIFY(m_fixture.item(QStringLiteral("labelNoPairing"))->isVisible());
}

// The same device reported to both lists gets two separate row objects. The pairing row has an
// empty message although the device carries "help", and reporting the pairing twice still leaves
// one row.
void TestDeviceLists::pairingsNeverCarryAMessage()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    // One device that asks for support and is paired too: a row in each list.
    m_fixture.reportSupportRequest(device(QStringLiteral("A"), QStringLiteral("client-a")));
    m_fixture.reportPairing(device(QStringLiteral("A"), QStringLiteral("client-a")));
    m_fixture.reportPairing(device(QStringLiteral("A"), QStringLiteral("client-a")));

    const QList<QObject *> pairRows = m_fixture.rows(pairings);
    QCOMPARE(pairRows.size(), 1);
    QCOMPARE(pairRows.first()->property("message").toString(), QString());
    QCOMPARE(m_fixture.rows(requests).first()->property("message").toString(), QStringLiteral("help"));
    QVERIFY(pairRows.first() != m_fixture.rows(requests).first());
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 1"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 1"));
}

void TestDeviceLists::removeKeepsTheOthersInOrder()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    for (const char *name : {"a", "b", "c"}) {
        const QString id = QString::fromLatin1(name);
        m_fixture.reportSupportRequest(device(id.toUpper(), QStringLiteral("client-") + id));
        m_fixture.reportPairing(device(id.toUpper(), QStringLiteral("client-") + id));
    }
    RecordingController *controller = m_fixture.controller();
    // Guarded pointer to B's row, the middle one; it turns null once the row object is destroyed,
    // which may happen after the row has already left the list.
    QPointer<QObject> removed = m_fixture.rows(requests).at(1);

    emit controller->supportRequestRemoved(QStringLiteral("client-b"));
    QCOMPARE(serials(m_fixture.rows(requests)), QStringList({QStringLiteral("A"), QStringLiteral("C")}));
    // Removing a support request leaves the pairing of the same client alone.
    QCOMPARE(serials(m_fixture.rows(pairings)).size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(removed.isNull(), WindowFixture::timeout);

    // An unknown client UUID changes nothing; removing pairing A leaves both requests A and C in
    // place.
    emit controller->supportRequestRemoved(QStringLiteral("client-unknown"));
    emit controller->pairingRemoved(QStringLiteral("client-a"));
    QCOMPARE(serials(m_fixture.rows(requests)), QStringList({QStringLiteral("A"), QStringLiteral("C")}));
    QCOMPARE(serials(m_fixture.rows(pairings)), QStringList({QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 2"));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: 2"));

    // Laid out without the removed rows, whenever they are deleted.
    QVERIFY(m_fixture.settle());
    auto *first = qobject_cast<QQuickItem *>(m_fixture.rows(requests).first());
    QCOMPARE(m_fixture.item(QStringLiteral("deviceList"))->property("contentHeight").toReal(),
             2 * first->height() + m_fixture.item(requests)->property("spacing").toReal());

    // Removing the last two rows brings the label back, and the content shrinks to the label's
    // height.
    emit controller->supportRequestRemoved(QStringLiteral("client-a"));
    emit controller->supportRequestRemoved(QStringLiteral("client-c"));
    QCOMPARE(m_fixture.rows(requests).size(), 0);
    QQuickItem *label = m_fixture.item(QStringLiteral("labelNoSupportRequests"));
    QVERIFY(label->isVisible());
    QCOMPARE(m_fixture.item(QStringLiteral("deviceList"))->property("contentHeight").toReal(), label->height());
}

void TestDeviceLists::clearingShowsBothLabelsAgain()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    m_fixture.reportSupportRequest(device(QStringLiteral("A"), QStringLiteral("client-a")));
    m_fixture.reportPairing(device(QStringLiteral("B"), QStringLiteral("client-b")));
    QPointer<QObject> request = m_fixture.rows(requests).first();
    QPointer<QObject> pairing = m_fixture.rows(pairings).first();

    // A desk report with false as second argument empties both lists. The rows are deleted later,
    // so the wait polls until both guarded pointers are null before labels and heights are
    // checked.
    m_fixture.reportDesk(2, false);
    QTRY_VERIFY_WITH_TIMEOUT(request.isNull() && pairing.isNull(), WindowFixture::timeout);
    for (const char *list : {"deviceList", "deviceListPairings"}) {
        // deviceList goes with labelNoSupportRequests, deviceListPairings with labelNoPairing.
        const QString label = QString::fromLatin1(list) == QLatin1String("deviceList")
            ? QStringLiteral("labelNoSupportRequests")
            : QStringLiteral("labelNoPairing");
        QVERIFY(m_fixture.item(label)->isVisible());
        QCOMPARE(m_fixture.item(QString::fromLatin1(list))->property("contentHeight").toReal(),
                 m_fixture.item(label)->height());
    }
}

void TestDeviceLists::contentHeightReachesTheLastRow_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("count");
    // Rows reported with an OS version of three lines.
    QTest::addColumn<QList<int>>("tall");
    // Typed into the list's filter once the rows are there; every third row matches.
    QTest::addColumn<QString>("filter");
    // Rows reported again after the first frame, tall ones short and short ones tall.
    QTest::addColumn<QList<int>>("changed");

    // Every third index, 0, 3, …, 27, goes to matching: for 30 rows that is 10 matching and 20
    // others. allButFirst holds 1 to 29.
    QList<int> allButFirst;
    QList<int> matching;
    QList<int> others;
    for (int i = 0; i < 30; ++i) {
        if (i > 0)
            allButFirst.append(i);
        (i % 3 == 0 ? matching : others).append(i);
    }
    QTest::newRow("one row") << requests << 1 << QList<int>() << QString() << QList<int>();
    QTest::newRow("six rows") << pairings << 6 << QList<int>() << QString() << QList<int>();
    QTest::newRow("a tall row in the middle") << requests << 30 << QList<int>{14} << QString() << QList<int>();
    QTest::newRow("a tall row at the end") << requests << 30 << QList<int>{29} << QString() << QList<int>();
    QTest::newRow("all taller than the first") << pairings << 30 << allButFirst << QString() << QList<int>();
    QTest::newRow("a filter shows ten of thirty") << requests << 30 << QList<int>() << QStringLiteral("keep")
                                                  << QList<int>();
    QTest::newRow("a filter shows the tall ones") << pairings << 30 << matching << QStringLiteral("keep")
                                                  << QList<int>();
    QTest::newRow("a filter hides the tall ones") << requests << 30 << others << QStringLiteral("keep")
                                                  << QList<int>();
    QTest::newRow("a row grows") << requests << 10 << QList<int>() << QString() << QList<int>{4};
    QTest::newRow("the last row grows") << pairings << 10 << QList<int>() << QString() << QList<int>{9};
    // Rows 0 and 3 start tall; reporting row 3 again turns it short while row 0 stays tall.
    QTest::newRow("a tall row shrinks") << requests << 10 << QList<int>{0, 3} << QString() << QList<int>{3};
}

// The content ends where the last shown row ends: scrolled to the bottom that
// row is whole, and below it no blank is left to scroll into.
void TestDeviceLists::contentHeightReachesTheLastRow()
{
    QFETCH(QString, list);
    QFETCH(int, count);
    QFETCH(QList<int>, tall);
    QFETCH(QString, filter);
    QFETCH(QList<int>, changed);

    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    // Serial is keep-i when i is a multiple of 3, otherwise skip-i, so the filter "keep" shows
    // exactly those rows. The client UUID client-i is the same on every report of i, so a second
    // report updates that row instead of adding one.
    const auto report = [&](int p_index, bool p_tall) {
        const QLatin1String match(p_index % 3 == 0 ? "keep" : "skip");
        Device each = device(QStringLiteral("%1-%2").arg(match).arg(p_index), QStringLiteral("client-%1").arg(p_index));
        if (p_tall)
            each.osVersion = QStringLiteral("Linux 6.1\nkernel 6.1.0-17-amd64\nx86_64");
        if (list == requests)
            m_fixture.reportSupportRequest(each);
        else
            m_fixture.reportPairing(each);
    };
    for (int i = 0; i < count; ++i)
        report(i, tall.contains(i));
    QVERIFY(m_fixture.settle());
    // After the first settle, each changed row is reported again with its height flipped: tall
    // becomes short and short becomes tall.
    for (const int i : changed)
        report(i, !tall.contains(i));
    if (!filter.isEmpty())
        typeFilter(list == requests ? QStringLiteral("requestFilter") : QStringLiteral("pairFilter"), filter);
    QVERIFY(m_fixture.settle());

    const QList<QObject *> rows = m_fixture.rows(list);
    QCOMPARE(rows.size(), count);
    qreal bottom = 0;
    // Filtered, the count of multiples of 3 below count is (count + 2) / 3: for 30 that is 32 / 3
    // = 10. Unfiltered, every row shows.
    QCOMPARE(shownRows(list, &bottom).size(), filter.isEmpty() ? count : (count + 2) / 3);
    QVERIFY(bottom > 0);
    const QString view = list == requests ? QStringLiteral("deviceList") : QStringLiteral("deviceListPairings");
    // Hidden rows add nothing: with the filter, bottom comes only from the ten shown rows.
    QCOMPARE(m_fixture.item(view)->property("contentHeight").toReal(), bottom);
}

void TestDeviceLists::filterMovesNeitherList_data()
{
    QTest::addColumn<QString>("list");

    QTest::newRow("support requests") << requests;
    QTest::newRow("pairings") << pairings;
}

// Thirty rows in each list, one of them three lines tall. Scrolled to the
// bottom, the agent filters for the tall row, then for nothing, then clears
// the filter: the lists keep their heights and places, the one row shown is
// whole in view, and the scroll range ends where the last shown row ends.
void TestDeviceLists::filterMovesNeitherList()
{
    QFETCH(QString, list);

    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    // Row 17 is tall only in the list under test. The other list gets the same device with its
    // one-line OS version, so both lists hold thirty rows with serials tall-17 and short-i.
    for (int i = 0; i < 30; ++i) {
        const bool tall = i == 17;
        Device each = device(QStringLiteral("%1-%2").arg(QLatin1String(tall ? "tall" : "short")).arg(i),
                             QStringLiteral("client-%1").arg(i));
        Device plain = each;
        if (tall)
            each.osVersion = QStringLiteral("Linux 6.1\nkernel 6.1.0-17-amd64\nx86_64");
        m_fixture.reportSupportRequest(list == requests ? each : plain);
        m_fixture.reportPairing(list == pairings ? each : plain);
    }
    QVERIFY(m_fixture.settle());

    QQuickItem *requestList = m_fixture.item(QStringLiteral("deviceList"));
    QQuickItem *pairingList = m_fixture.item(QStringLiteral("deviceListPairings"));
    QQuickItem *filtered = list == requests ? requestList : pairingList;
    // The list's contentItem is the flickable whose contentY and contentHeight the test scrolls
    // and reads.
    QQuickItem *flickable = filtered->property("contentItem").value<QQuickItem *>();
    QVERIFY(flickable);
    // A list's place is its whole rectangle in scene coordinates; any change of size or position
    // between steps fails the test.
    const auto placeOf = [](QQuickItem *p_list) {
        return p_list->mapRectToScene(QRectF(0, 0, p_list->width(), p_list->height()));
    };
    const QRectF requestPlace = placeOf(requestList);
    const QRectF pairingPlace = placeOf(pairingList);
    QVERIFY(requestPlace.height() > 100 && pairingPlace.height() > 100);
    // contentHeight minus the view's height is the bottom-most scroll position, so the test starts
    // scrolled to the end.
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
    QVERIFY(m_fixture.settle());

    const QString filter = list == requests ? QStringLiteral("requestFilter") : QStringLiteral("pairFilter");
    QVERIFY(m_fixture.click(m_fixture.item(filter)));
    // Neither list asks the window to lay it out anew.
    QSignalSpy requestShareChanged(requestList, SIGNAL(implicitHeightChanged()));
    QSignalSpy pairingShareChanged(pairingList, SIGNAL(implicitHeightChanged()));
    // Keys typed (none: the filter erased) and the rows then shown.
    const QList<std::pair<QString, int>> steps{
        {QStringLiteral("tall"), 1}, {QStringLiteral("est"), 0}, {QString(), 30}};
    for (const auto &[keys, expected] : steps) {
        if (keys.isEmpty()) {
            for (int i = 0; i < 7; ++i)
                m_fixture.press(Qt::Key_Backspace);
        } else {
            m_fixture.type(keys);
        }
        QVERIFY(m_fixture.settle());
        const QString step = QStringLiteral("filter \"%1\"").arg(m_fixture.text(filter));
        QVERIFY2(placeOf(requestList) == requestPlace,
                 qPrintable(step + QStringLiteral(": the support requests moved")));
        QVERIFY2(placeOf(pairingList) == pairingPlace, qPrintable(step + QStringLiteral(": the pairings moved")));

        qreal bottom = 0;
        const QList<QQuickItem *> shown = shownRows(list, &bottom);
        // The containment check runs only when exactly one row shows; otherwise the count compare
        // below reports the mismatch.
        if (expected == 1 && shown.size() == 1) {
            QQuickItem *row = shown.first();
            const QRectF inView = row->mapRectToItem(flickable, QRectF(0, 0, row->width(), row->height()));
            QVERIFY2(QRectF(0, 0, flickable->width(), flickable->height()).contains(inView),
                     qPrintable(step + QStringLiteral(": the row shown is cut")));
        }
        QCOMPARE(shown.size(), expected);
        // Even scrolled to the bottom while the filter shrinks the list to one row or none, the
        // scroll range ends at the last shown row; with nothing shown, bottom is 0.
        QCOMPARE(flickable->property("contentHeight").toReal(), bottom);
    }
    // Across all three steps neither list emitted implicitHeightChanged.
    QCOMPARE(requestShareChanged.count(), 0);
    QCOMPARE(pairingShareChanged.count(), 0);
}

void TestDeviceLists::keyboardFocusBringsItsRowIntoView_data()
{
    // -1 means no tall row; 4 makes the fifth device's row, in both lists, taller than its list.
    QTest::addColumn<int>("tallRow");

    QTest::newRow("rows that fit") << -1;
    QTest::newRow("a row taller than its list") << 4;
}

// Tab and Shift+Tab through every Connect of both lists: each one that takes
// the focus is shown, and its row with it where the list has room for the row.
void TestDeviceLists::keyboardFocusBringsItsRowIntoView()
{
    QFETCH(int, tallRow);

    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    reportOnlineDevices(tallRow);
    // Clicking the key field puts the focus before the lists, so tabbing starts from a known
    // place.
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("keyTextInput"))));
    QQuickWindow *window = m_fixture.window();
    // Tab goes forward, then Shift+Backtab goes back. Each direction must reach all 16 Connects,
    // eight per list, within 40 presses; presses that focus anything else are skipped.
    for (const auto &[key, modifiers] : {std::pair(Qt::Key_Tab, Qt::NoModifier),
                                         std::pair(Qt::Key_Backtab, Qt::ShiftModifier)}) {
        int reached = 0;
        for (int presses = 0; presses < 40 && reached < 16; ++presses) {
            QTest::keyClick(window, key, modifiers);
            QVERIFY(m_fixture.settle());
            QQuickItem *focus = window->activeFocusItem();
            if (!focus || focus->objectName() != QLatin1String("connectButton"))
                continue;
            ++reached;
            QQuickItem *row = nullptr;
            QQuickItem *view = viewOf(focus, &row);
            QVERIFY(view);
            const QRectF shown(0, 0, view->width(), view->height());
            const QString where = QStringLiteral("%1 of row %2").arg(
                QLatin1String(key == Qt::Key_Tab ? "Tab" : "Shift+Tab"), row->property("serial").toString());
            QVERIFY2(shown.contains(focus->mapRectToItem(view, QRectF(0, 0, focus->width(), focus->height()))),
                     qPrintable(QStringLiteral("%1: Connect out of view").arg(where)));
            // A row taller than its view cannot fit whole, so only its Connect must show; rows
            // that fit must lie completely inside the view.
            if (row->height() <= view->height()) {
                QVERIFY2(shown.contains(row->mapRectToItem(view, QRectF(0, 0, row->width(), row->height()))),
                         qPrintable(QStringLiteral("%1: the row out of view").arg(where)));
            }
        }
        QCOMPARE(reached, 16);
    }
}

// The mouse takes the list as it is: a Connect pressed where it shows is pressed.
void TestDeviceLists::clickOnAPartlyShownConnectKeepsTheList()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    reportOnlineDevices();
    QVERIFY(m_fixture.settle());
    QQuickItem *connect = WindowFixture::part(m_fixture.rows(requests).at(3), QStringLiteral("connectButton"));
    QQuickItem *view = viewOf(connect);
    QVERIFY(view);
    // Scrolled so that only the top 12 pixels of that Connect show at the
    // list's bottom (the style's scroll bar lies over the last 5 of them).
    const qreal top = connect->mapToItem(view, QPointF(0, 0)).y() + view->property("contentY").toReal();
    view->setProperty("contentY", top - view->height() + 12);
    QVERIFY(m_fixture.settle());
    const qreal scrolled = view->property("contentY").toReal();
    QCOMPARE(connect->mapToItem(view, QPointF(0, 0)).y(), view->height() - 12);

    // Clicked 3 pixels below the Connect's top: inside the 12 shown pixels and above the 5 under
    // the scroll bar, which start at 7. The Connect turns checked, and contentY must not move, so
    // the press did not scroll the list.
    QTest::mouseClick(m_fixture.window(), Qt::LeftButton, Qt::NoModifier,
                      connect->mapToScene(QPointF(connect->width() / 2, 3)).toPoint());
    QCOMPARE(connect->property("checked"), QVariant(true));
    QCOMPARE(view->property("contentY").toReal(), scrolled);
}

// Rows found by client UUID and by connection UUID, in both lists, across
// updates that move a row to another connection and removals.
void TestDeviceLists::reportsReachTheirRowsInBothLists()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    RecordingController *controller = m_fixture.controller();
    Device a = device(QStringLiteral("A"), QStringLiteral("client-a"));
    Device b = device(QStringLiteral("B"), QStringLiteral("client-b"));
    Device c = device(QStringLiteral("C"), QStringLiteral("client-c"));
    // Two devices without a connection share the empty connection UUID.
    Device d = device(QStringLiteral("D"), QStringLiteral("client-d"));
    // Cleared connection UUIDs: D and E both sit on the empty key until E is removed.
    d.connectionUUID.clear();
    Device e = device(QStringLiteral("E"), QStringLiteral("client-e"));
    e.connectionUUID.clear();
    for (const Device &each : {a, b, c, d, e})
        m_fixture.reportSupportRequest(each);
    // Only A and C are paired; their pairing rows keep conn-client-a and conn-client-c.
    m_fixture.reportPairing(a);
    m_fixture.reportPairing(c);

    // C moves to another connection in the support requests only.
    c.connectionUUID = QStringLiteral("conn-moved");
    // Same client UUID, so C's request row is updated in place with conn-moved. B and E are then
    // removed, leaving requests A, C, D.
    m_fixture.reportSupportRequest(c);
    emit controller->supportRequestRemoved(QStringLiteral("client-b"));
    emit controller->supportRequestRemoved(QStringLiteral("client-e"));
    const QList<QObject *> requestRows = m_fixture.rows(requests);
    const QList<QObject *> pairRows = m_fixture.rows(pairings);
    QCOMPARE(serials(requestRows), QStringList({QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}));
    QCOMPARE(serials(pairRows), QStringList({QStringLiteral("A"), QStringLiteral("C")}));

    // Reads sessionState from the row objects captured above, requests then pairings; they stay
    // the same objects as later reports update them in place.
    const auto states = [&] {
        QStringList result;
        for (const QObject *row : requestRows + pairRows)
            result.append(row->property("sessionState").toString());
        return result;
    };
    const struct {
        const char *connection;
        const char *state;
        const char *expected; // requests A, C, D, then pairings A, C
    } reports[] = {
        {"conn-client-a", "A", "A,,,A,"},
        {"conn-client-c", "C", "A,,,A,C"},
        {"conn-moved", "M", "A,M,,A,C"},
        {"", "N", "A,M,N,A,C"},
        {"conn-client-b", "B", "A,M,N,A,C"},
    };
    // Each state report reaches every row with that connection UUID in either list. conn-client-a
    // sets both A rows, conn-client-c only pairing C, and conn-moved only request C. The empty
    // UUID reaches only D, since E is gone, and conn-client-b reaches nothing because B was
    // removed.
    for (const auto &report : reports) {
        emit controller->sessionStateChanged(QString::fromLatin1(report.connection),
                                             QString::fromLatin1(report.state), QStringLiteral("msg"));
        QCOMPARE(states().join(QLatin1Char(',')), QString::fromLatin1(report.expected));
    }

    // Active-session flags go by client UUID across both lists: A is busy in both, B has no row,
    // and C's later false overrides its true, giving busy, -, -, busy, -.
    emit controller->clientHasActiveSession(QStringLiteral("client-a"), true);
    emit controller->clientHasActiveSession(QStringLiteral("client-b"), true);
    emit controller->clientHasActiveSession(QStringLiteral("client-c"), true);
    emit controller->clientHasActiveSession(QStringLiteral("client-c"), false);
    QStringList flags;
    for (const QObject *row : requestRows + pairRows)
        flags.append(row->property("hasActiveSession").toBool() ? QStringLiteral("busy") : QStringLiteral("-"));
    QCOMPARE(flags, QStringList({QStringLiteral("busy"), QStringLiteral("-"), QStringLiteral("-"),
                                 QStringLiteral("busy"), QStringLiteral("-")}));

    // And back to where it was, with its old serial.
    c.connectionUUID = QStringLiteral("conn-client-c");
    c.serial = QStringLiteral("C2");
    m_fixture.reportSupportRequest(c);
    c.serial = QStringLiteral("C");
    m_fixture.reportSupportRequest(c);
    QCOMPARE(requestRows[1]->property("serial").toString(), QStringLiteral("C"));
    // conn-client-c now reaches both C rows, and conn-moved reaches none, as no row keeps that
    // UUID after the update.
    emit controller->sessionStateChanged(QStringLiteral("conn-client-c"), QStringLiteral("back"), QString());
    emit controller->sessionStateChanged(QStringLiteral("conn-moved"), QStringLiteral("gone"), QString());
    QCOMPARE(states().join(QLatin1Char(',')), QStringLiteral("A,back,N,A,back"));
    // Auto-refresh is stopped and no report here made the window call any controller slot, so the
    // record stays empty.
    QCOMPARE(controller->calls.size(), 0);
}

void TestDeviceLists::anyTextIsAKey_data()
{
    // Covers client UUIDs that are names every JavaScript object already has, plus the empty
    // string and strings of digits.
    QTest::addColumn<QString>("uuid");

    QTest::newRow("empty") << QString();
    QTest::newRow("__proto__") << QStringLiteral("__proto__");
    QTest::newRow("constructor") << QStringLiteral("constructor");
    QTest::newRow("toString") << QStringLiteral("toString");
    QTest::newRow("a number") << QStringLiteral("0");
    QTest::newRow("a large number") << QStringLiteral("4294967295");
}

// Client and connection UUIDs come from the service: whatever they read, each
// is only a key.
void TestDeviceLists::anyTextIsAKey()
{
    QFETCH(QString, uuid);

    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    RecordingController *controller = m_fixture.controller();
    Device odd = device(QStringLiteral("odd"), uuid);
    // The same text serves as client and connection UUID, so one value addresses the row both
    // ways.
    odd.connectionUUID = uuid;
    const Device plain = device(QStringLiteral("plain"), QStringLiteral("client-p"));
    // Each device is reported twice; the second round must update, not duplicate, leaving plain
    // then odd.
    for (int i = 0; i < 2; ++i) {
        m_fixture.reportSupportRequest(plain);
        m_fixture.reportSupportRequest(odd);
    }
    QCOMPARE(serials(m_fixture.rows(requests)), QStringList({QStringLiteral("plain"), QStringLiteral("odd")}));
    QObject *row = m_fixture.rows(requests).last();
    emit controller->sessionStateChanged(uuid, QStringLiteral("PENDING"), QString());
    emit controller->clientHasActiveSession(uuid, true);
    QCOMPARE(row->property("sessionState").toString(), QStringLiteral("PENDING"));
    QCOMPARE(row->property("hasActiveSession"), QVariant(true));
    // The plain row, on conn-client-p, keeps an empty state.
    QCOMPARE(m_fixture.rows(requests).first()->property("sessionState").toString(), QString());

    // Removal by the odd UUID deletes only that row, and reporting it again appends it after
    // plain.
    emit controller->supportRequestRemoved(uuid);
    QCOMPARE(serials(m_fixture.rows(requests)), QStringList{QStringLiteral("plain")});
    m_fixture.reportSupportRequest(odd);
    QCOMPARE(serials(m_fixture.rows(requests)), QStringList({QStringLiteral("plain"), QStringLiteral("odd")}));
}

void TestDeviceLists::destroyedRowsAreForgotten_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("support request removed") << QStringLiteral("request");
    QTest::newRow("pairing removed") << QStringLiteral("pairing");
    QTest::newRow("both lists cleared") << QStringLiteral("clear");
}

// A row destroyed while its session goes on: later reports for its client or
// connection reach only the rows that are left, and the device comes back as a
// new row at the end.
void TestDeviceLists::destroyedRowsAreForgotten()
{
    QFETCH(QString, how);

    QVERIFY2(loadValid().isEmpty(), "load failed");
    QVERIFY(m_fixture.stopAutoRefresh());
    RecordingController *controller = m_fixture.controller();
    const Device gone = device(QStringLiteral("G"), QStringLiteral("client-g"));
    const Device other = device(QStringLiteral("O"), QStringLiteral("client-o"));
    for (const Device &each : {gone, other}) {
        m_fixture.reportSupportRequest(each);
        m_fixture.reportPairing(each);
    }
    QPointer<QObject> goneRequest = m_fixture.rows(requests).first();
    QPointer<QObject> gonePairing = m_fixture.rows(pairings).first();

    if (how == QLatin1String("request")) {
        emit controller->supportRequestRemoved(gone.clientUUID);
    } else if (how == QLatin1String("pairing")) {
        emit controller->pairingRemoved(gone.clientUUID);
    } else {
        // clearBothLists is invoked on the window by name; in the clear case it takes the place of
        // both removal signals.
        QMetaObject::invokeMethod(m_fixture.window(), "clearBothLists");
    }
    // "request" removes only the request row, "pairing" only the pairing row, and "clear" removes
    // both.
    const bool requestGone = how != QLatin1String("pairing");
    const bool pairingGone = how != QLatin1String("request");

    // Reported before and after the row is really deleted.
    for (int round = 0; round < 2; ++round) {
        emit controller->sessionStateChanged(gone.connectionUUID, QStringLiteral("FINISHED"), QStringLiteral("bye"));
        emit controller->clientHasActiveSession(gone.clientUUID, true);
        emit controller->activeSessionsChanged(0);
        // After the first round, wait until the removed rows' objects are destroyed, so the second
        // round's reports arrive after deletion.
        if (round == 0) {
            QTRY_VERIFY_WITH_TIMEOUT((!requestGone || goneRequest.isNull()) && (!pairingGone || gonePairing.isNull()),
                                     WindowFixture::timeout);
        }
    }
    // A null entry skips a list whose row was removed; a row that was kept must have taken both
    // reports.
    for (QObject *kept : {requestGone ? nullptr : goneRequest.data(), pairingGone ? nullptr : gonePairing.data()}) {
        if (kept) {
            QCOMPARE(kept->property("sessionState").toString(), QStringLiteral("FINISHED"));
            QCOMPARE(kept->property("hasActiveSession"), QVariant(true));
        }
    }

    // Back again: a new row, after the ones that stayed.
    m_fixture.reportSupportRequest(gone);
    m_fixture.reportPairing(gone);
    // A recreated row goes at the end, after O; after a clear only G is there. A row never removed
    // is updated in place and stays first, so that list reads G, O. Example for "request":
    // requests read O, G and pairings G, O.
    const QStringList expected = how == QLatin1String("clear") ? QStringList{QStringLiteral("G")}
                                                               : QStringList({QStringLiteral("O"), QStringLiteral("G")});
    const QStringList both({QStringLiteral("G"), QStringLiteral("O")});
    QCOMPARE(serials(m_fixture.rows(requests)), requestGone ? expected : both);
    QCOMPARE(serials(m_fixture.rows(pairings)), pairingGone ? expected : both);
    for (const QString &list : {requests, pairings}) {
        QObject *back = nullptr;
        for (QObject *row : m_fixture.rows(list)) {
            if (row->property("serial").toString() == QLatin1String("G"))
                back = row;
        }
        // A new row starts with an empty session state, while a kept row still shows FINISHED.
        const bool isNew = list == requests ? requestGone : pairingGone;
        QCOMPARE(back->property("sessionState").toString(), isNew ? QString() : QStringLiteral("FINISHED"));
    }
    const int requestCount = m_fixture.rows(requests).size();
    const int pairCount = m_fixture.rows(pairings).size();
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")),
             QStringLiteral("Support Requests: %1").arg(requestCount));
    QCOMPARE(m_fixture.text(QStringLiteral("footerPairings")), QStringLiteral("Pairings: %1").arg(pairCount));
}

void TestDeviceLists::filter_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<bool>("turkishLocale");

    // Each data row names the column filtered, the text typed, the serials that must stay visible,
    // and whether Turkish is the default locale.
    const QStringList all{QStringLiteral("SN-Alpha"), QStringLiteral("SN-Beta"), QStringLiteral("SN-Pi")};
    QTest::newRow("capitals match lower case") << requests << QStringLiteral("ALPHA") << QStringList{all[0]} << false;
    QTest::newRow("part number") << requests << QStringLiteral("pn-2") << QStringList{all[1]} << false;
    QTest::newRow("os version") << requests << QStringLiteral("LINUX") << QStringList{all[0]} << false;
    QTest::newRow("client version") << pairings << QStringLiteral("q2.0") << QStringList{all[1]} << false;
    QTest::newRow("project version") << pairings << QStringLiteral("projy") << QStringList{all[1]} << false;
    QTest::newRow("request message") << requests << QStringLiteral("Black") << QStringList{all[0]} << false;
    // "black" occurs only in SN-Alpha's message, and pairing rows carry no message, so nothing
    // matches.
    QTest::newRow("no message in pairings") << pairings << QStringLiteral("black") << QStringList() << false;
    // Only SN-Alpha has blanks, in "Linux 5.10", "Proj X" and its message; "alpha " with its
    // trailing blank matches nothing since the text is not trimmed.
    QTest::newRow("a single blank") << requests << QStringLiteral(" ") << QStringList{all[0]} << false;
    QTest::newRow("no trimming") << requests << QStringLiteral("alpha ") << QStringList() << false;
    QTest::newRow("uuids are not searched") << requests << QStringLiteral("client-b") << QStringList() << false;
    QTest::newRow("common to all") << pairings << QStringLiteral("SN-") << all << false;
    QTest::newRow("non-ASCII capitals") << requests << QStringLiteral("ÄRGER") << QStringList{all[1]} << false;
    QTest::newRow("locale-independent") << requests << QStringLiteral("PI") << QStringList{all[2]} << true;
}

void TestDeviceLists::filter()
{
    QFETCH(QString, list);
    QFETCH(QString, text);
    QFETCH(QStringList, visible);
    QFETCH(bool, turkishLocale);

    if (turkishLocale)
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    QVERIFY2(loadValid().isEmpty(), "load failed");
    const Device devices[] = {
        {QStringLiteral("SN-Alpha"), QStringLiteral("PN-100"), QStringLiteral("Linux 5.10"), QStringLiteral("q1.2"),
         QStringLiteral("Proj X"), QStringLiteral("Screen is black"), QStringLiteral("client-a"),
         QStringLiteral("conn-a"), true},
        {QStringLiteral("SN-Beta"), QStringLiteral("PN-200"), QStringLiteral("Win10"), QStringLiteral("q2.0"),
         QStringLiteral("ProjY"), QStringLiteral("ärger_mit_update"), QStringLiteral("client-b"),
         QStringLiteral("conn-b"), true},
        {QStringLiteral("SN-Pi"), QStringLiteral("PN-300"), QStringLiteral("RTOS"), QStringLiteral("q3"),
         QStringLiteral("Pz"), QStringLiteral("x"), QStringLiteral("client-c"), QStringLiteral("conn-c"), false},
    };
    for (const Device &each : devices) {
        m_fixture.reportSupportRequest(each);
        m_fixture.reportPairing(each);
    }

    const QString field = list == requests ? QStringLiteral("requestFilter") : QStringLiteral("pairFilter");
    typeFilter(field, text);
    QCOMPARE(serials(m_fixture.rows(list), true), visible);
    // The other list is not filtered.
    const QString other = list == requests ? pairings : requests;
    // All three rows of the other list stay visible.
    QCOMPARE(serials(m_fixture.rows(other), true).size(), 3);
    // Hidden rows take no room and still count.
    QVERIFY(m_fixture.settle());
    const QList<QObject *> rows = m_fixture.rows(list);
    for (QObject *row : rows) {
        if (row->property("visible").toBool()) {
            // The first visible row must sit at y 0: rows hidden before it, such as SN-Alpha when
            // only SN-Beta shows, take no room.
            QCOMPARE(qobject_cast<QQuickItem *>(row)->y(), 0.0);
            break;
        }
    }
    // The request footer keeps counting all three rows whichever list is filtered.
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 3"));

    // Emptying the filter shows every row again.
    for (int i = 0; i < text.size(); ++i)
        m_fixture.press(Qt::Key_Backspace);
    // One Backspace per typed character empties the field, since typeFilter left the focus there.
    QCOMPARE(m_fixture.text(field), QString());
    QCOMPARE(serials(m_fixture.rows(list), true).size(), 3);
}

void TestDeviceLists::filterAppliesOnlyWhenItsTextChanges()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    m_fixture.reportSupportRequest(device(QStringLiteral("alpha"), QStringLiteral("client-a")));
    m_fixture.reportSupportRequest(device(QStringLiteral("beta"), QStringLiteral("client-b")));
    typeFilter(QStringLiteral("requestFilter"), QStringLiteral("alp"));
    QCOMPARE(serials(m_fixture.rows(requests), true), QStringList{QStringLiteral("alpha")});

    // New and updated rows keep their visibility until the text changes next.
    m_fixture.reportSupportRequest(device(QStringLiteral("gamma"), QStringLiteral("client-g")));
    m_fixture.reportSupportRequest(device(QStringLiteral("omega"), QStringLiteral("client-a")));
    // omega updates client-a's visible row and stays shown, though it no longer matches "alp".
    // alpine updates client-b's hidden row and stays hidden, though it matches. gamma is new and
    // shown.
    m_fixture.reportSupportRequest(device(QStringLiteral("alpine"), QStringLiteral("client-b")));
    QCOMPARE(serials(m_fixture.rows(requests), true),
             QStringList({QStringLiteral("omega"), QStringLiteral("gamma")}));
    QCOMPARE(m_fixture.text(QStringLiteral("footerSupportRequests")), QStringLiteral("Support Requests: 3"));

    // Typing "i" makes the text "alpi", and the whole list is filtered anew: only alpine matches.
    m_fixture.type(QStringLiteral("i"));
    QCOMPARE(serials(m_fixture.rows(requests), true), QStringList{QStringLiteral("alpine")});
    // The filter text survives the clearing of the lists.
    m_fixture.reportDesk(2, false);
    m_fixture.reportDesk(2, true);
    QCOMPARE(m_fixture.text(QStringLiteral("requestFilter")), QStringLiteral("alpi"));
}

void TestDeviceLists::refreshButtonsAskAtOnce()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    // Off the timers, so that only the buttons ask.
    QVERIFY(m_fixture.stopAutoRefresh());
    RecordingController *controller = m_fixture.controller();
    // Earlier calls are cleared so that only the clicks below count.
    controller->calls.clear();

    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("requestRefreshButton"))));
    QCOMPARE(controller->slotNames(), QStringList{QStringLiteral("requestSupportRequests")});
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("pairRefreshButton"))));
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("pairRefreshButton"))));
    // Each click calls its slot once, right away, in the order clicked.
    QCOMPARE(controller->slotNames(), QStringList({QStringLiteral("requestSupportRequests"),
                                                   QStringLiteral("requestPairings"),
                                                   QStringLiteral("requestPairings")}));
}

void TestDeviceLists::autoRefreshAsksWhileTickedAndValid()
{
    QVERIFY2(loadValid().isEmpty(), "load failed");
    RecordingController *controller = m_fixture.controller();
    QObject *requestTimer = m_fixture.object(QStringLiteral("requestAutoRefreshTimer"));
    QObject *pairTimer = m_fixture.object(QStringLiteral("pairAutoRefreshTimer"));
    // Spies on each timer's triggered signal; one tick proves the timer runs, and at least one
    // requestSupportRequests call must have followed it.
    QSignalSpy requestTicks(requestTimer, SIGNAL(triggered()));
    QSignalSpy pairTicks(pairTimer, SIGNAL(triggered()));
    QVERIFY(requestTicks.wait(WindowFixture::timeout));
    QVERIFY(controller->callsOf(QStringLiteral("requestSupportRequests")).size() >= 1);

    // Unticking one section stops its requests only.
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("requestAutoRefreshCheckbox"))));
    QCOMPARE(requestTimer->property("running"), QVariant(false));
    controller->calls.clear();
    pairTicks.clear();
    // After clearing the record, a pairing tick still asks for pairings while no support-request
    // call appears.
    QVERIFY(pairTicks.wait(WindowFixture::timeout));
    QVERIFY(controller->callsOf(QStringLiteral("requestPairings")).size() >= 1);
    QCOMPARE(controller->callsOf(QStringLiteral("requestSupportRequests")).size(), 0);

    // Ticked again, it starts anew.
    QVERIFY(m_fixture.click(m_fixture.item(QStringLiteral("requestAutoRefreshCheckbox"))));
    QCOMPARE(requestTimer->property("running"), QVariant(true));
    // The spy is cleared so the wait needs a tick after the restart.
    requestTicks.clear();
    QVERIFY(requestTicks.wait(WindowFixture::timeout));
    QVERIFY(controller->callsOf(QStringLiteral("requestSupportRequests")).size() >= 1);
}

void TestDeviceLists::autoRefreshIsSilentWhileInvalid()
{
    // Loaded with a key but no desk details, so the desk is not valid: both timers still tick, yet
    // no slot call is recorded.
    QVERIFY2(m_fixture.load(QStringLiteral("KEY")).isEmpty(), "load failed");
    QSignalSpy requestTicks(m_fixture.object(QStringLiteral("requestAutoRefreshTimer")), SIGNAL(triggered()));
    QSignalSpy pairTicks(m_fixture.object(QStringLiteral("pairAutoRefreshTimer")), SIGNAL(triggered()));
    QVERIFY(requestTicks.wait(WindowFixture::timeout));
    QTRY_VERIFY_WITH_TIMEOUT(pairTicks.size() > 0, WindowFixture::timeout);
    QCOMPARE(m_fixture.controller()->slotNames(), QStringList());
    // The disabled check box keeps its tick.
    QQuickItem *checkbox = m_fixture.item(QStringLiteral("requestAutoRefreshCheckbox"));
    // The check box does not take the click, so checked stays true.
    QVERIFY(m_fixture.click(checkbox));
    QCOMPARE(checkbox->property("checked"), QVariant(true));
}

QTEST_MAIN(TestDeviceLists)
#include "tst_devicelists.moc"
