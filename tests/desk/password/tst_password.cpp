// The password change against the stand-in directory service: the old
// password check, the request, the desk record file in the working folder,
// and the order of message, new hash and new validation.

#include "deskharness.h"
#include "standindirectoryservice.h"
#include "testenvironment.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const int waitMs = 20000;

const QString deskKey = u"pw:desk/01"_s;
const QString oldPassword = u"old-secret"_s;
const QString deskRecordFile = u"Service_Desk_ North_Main_pw_desk_01.json"_s;

const QStringList reportFunctions{u"showMessage"_s, u"setDeskDetails"_s, u"initialRequestFailed"_s};

QString changed()
{
    return DeskHarness::callText(
        u"showMessage"_s,
        {u"Password change successful"_s, u"Successfully changed the password."_s,
         u"Please inform anyone using the same support desk key about the new password. Other instances will "
         "only be able to use the support desk after they have entered the new password."_s});
}

// The change is made, its record is not: p_why after "its record file ".
QString changedButNotWritten(const QString &p_why)
{
    return DeskHarness::callText(
        u"showMessage"_s,
        {u"Password change successful"_s,
         u"Successfully changed the password at the service, but its record file "_s + p_why + u"."_s,
         u"Please inform anyone using the same support desk key about the new password. Other instances will "
         "only be able to use the support desk after they have entered the new password."_s});
}

QString notChanged(const QString &p_details)
{
    return DeskHarness::callText(u"showMessage"_s, {u"Failed to change the password!"_s,
                                                   u"Changing the password was not successful. Please try again. "
                                                   "The old password is still valid."_s,
                                                   p_details});
}

QString oldRefused()
{
    return DeskHarness::callText(u"showMessage"_s, {u"Failed to change the password!"_s,
                                                   u"Old password was not correct. Please try again."_s, u""_s});
}

// What the owner, the group and others may do; the current user's own
// flags, which Qt adds, left out.
QFile::Permissions mode(const QString &p_path)
{
    return QFileInfo(p_path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

QByteArray readAll(const QString &p_file)
{
    QFile file(p_file);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

} // namespace

class PasswordTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void confirmedChangeWritesTheRecordAndValidatesAgain_data();
    void confirmedChangeWritesTheRecordAndValidatesAgain();
    void oldPasswordRefused_data();
    void oldPasswordRefused();
    void deskNotValidatedYet();
    void failedChangeChangesNothing_data();
    void failedChangeChangesNothing();
    void recordFile_data();
    void recordFile();
    void recordFileReplacesALink_data();
    void recordFileReplacesALink();
    void unconfirmedChangeIsCheckedAtTheDesk_data();
    void unconfirmedChangeIsCheckedAtTheDesk();
    void settingsFileIsPrivate_data();
    void settingsFileIsPrivate();

private:
    QString deskUuid() const;
    QString deskPath() const;
    QStringList workingFolder() const;
    // The password changes and lookups logged, from the first change on;
    // the desk's own polls and lists are left out.
    QJsonArray requestsFromTheChange();

    StandInDirectoryService m_service;
    std::unique_ptr<DeskUnderTest> m_desk;
    std::unique_ptr<QTemporaryDir> m_workingFolder;
    QString m_startFolder;
};

void PasswordTest::initTestCase()
{
    QVERIFY(DeskHarness::setUpProcess(m_service, QStringLiteral(PASSWORD_SEED)));
    m_startFolder = QDir::currentPath();
}

void PasswordTest::init()
{
    DeskHarness::forgetDesk();
    m_service.reset();
    // The record file goes to the working folder: one of its own per test.
    m_workingFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workingFolder->isValid());
    QVERIFY(QDir::setCurrent(m_workingFolder->path()));
    m_desk = std::make_unique<DeskUnderTest>();
}

void PasswordTest::cleanup()
{
    m_desk.reset();
    QDir::setCurrent(m_startFolder);
    m_workingFolder.reset();
    m_service.reportLogIfFailed();
}

QString PasswordTest::deskUuid() const
{
    return DeskHarness::deskOf(m_service.seed(), deskKey).value(u"uuid"_s).toString();
}

QString PasswordTest::deskPath() const
{
    return u"/v1/support_desks/"_s + deskUuid();
}

QStringList PasswordTest::workingFolder() const
{
    return QDir(m_workingFolder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QJsonArray PasswordTest::requestsFromTheChange()
{
    QJsonArray log;
    for (const QJsonValue &request : m_service.requests()) {
        const QString method = request.toObject().value(u"method"_s).toString();
        const bool lookup = request.toObject().value(u"path"_s).toString().startsWith(u"/v1/support_desks/key/"_s);
        if (method == u"PUT"_s || (lookup && !log.isEmpty()))
            log.append(request);
    }
    return log;
}

void PasswordTest::confirmedChangeWritesTheRecordAndValidatesAgain_data()
{
    QTest::addColumn<QString>("newPassword");

    QTest::newRow("new password") << u"new-secret"_s;
    QTest::newRow("the old one again") << oldPassword;
}

void PasswordTest::confirmedChangeWritesTheRecordAndValidatesAgain()
{
    QFETCH(QString, newPassword);

    Tervalo &controller = m_desk->controller;
    QVERIFY(m_desk->validate(deskKey, oldPassword));
    m_desk->root.calls.clear();

    // The message comes while the old hash is still the stored one.
    QStringList storedAtMessage;
    connect(&controller, &Tervalo::showMessage, this,
            [&] { storedAtMessage.append(DeskHarness::storedValue(u"PasswordHash"_s).toString()); });

    controller.changePassword(oldPassword, newPassword);
    QCOMPARE(m_desk->root.calls.size(), 0);
    QVERIFY(m_desk->waitForCalls(u"setDeskDetails"_s, 1));

    // The new validation compares the service's new hash with the new one.
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions),
             (QStringList{changed(),
                          DeskHarness::callText(u"setDeskDetails"_s,
                                                {u"Service/Desk: North\\Main"_s, u"+49 30 555 0404"_s,
                                                 u"Password Works KG"_s, u"C-0404"_s, u"pw@desk.example"_s, 2, true})}));
    QCOMPARE(storedAtMessage, QStringList{Utility::hashPassword(oldPassword)});
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(newPassword));

    // One signed PUT with the compact body, then the lookup.
    const QJsonArray log = requestsFromTheChange();
    QVERIFY(log.size() >= 2);
    const QJsonObject put = log.at(0).toObject();
    QCOMPARE(put.value(u"path"_s).toString(), deskPath());
    QVERIFY2(put.value(u"accepted"_s).toBool(), qPrintable(put.value(u"reason"_s).toString()));
    const QString body = put.value(u"body"_s).toString();
    QCOMPARE(body, u"{\"tags\":{\"password_hash\":\""_s + Utility::hashPassword(newPassword) + u"\"}}"_s);
    QCOMPARE(body.size(), 93);
    QVERIFY(DeskHarness::headersOf(put).contains(u"content-md5"_s));
    QCOMPARE(log.at(1).toObject().value(u"method"_s).toString(), u"GET"_s);
    QVERIFY(log.at(1).toObject().value(u"path"_s).toString().startsWith(u"/v1/support_desks/key/"_s));
    QCOMPARE(DeskHarness::requestsTo(log, u"PUT"_s, deskPath()).size(), 1);

    // The record as the service answered, indented, directly in the working
    // folder despite the slash, backslash and colon in its name and key.
    QCOMPARE(workingFolder(), QStringList{deskRecordFile});
    QJsonObject record = DeskHarness::deskOf(m_service.state(), deskKey);
    record.remove(u"signing_secret"_s);
    QCOMPARE(record.value(u"tags"_s).toObject().value(u"password_hash"_s).toString(),
             Utility::hashPassword(newPassword));
    QCOMPARE(readAll(deskRecordFile), QJsonDocument(record).toJson(QJsonDocument::Indented));
}

void PasswordTest::oldPasswordRefused_data()
{
    QTest::addColumn<bool>("passwordEntered");
    QTest::addColumn<QString>("old");

    QTest::newRow("wrong old password") << true << u"old-secreT"_s;
    QTest::newRow("old password with a blank") << true << u"old-secret "_s;
    // A hash is never empty, so with none held every old password is wrong.
    QTest::newRow("no hash held, empty old password") << false << QString();
}

void PasswordTest::oldPasswordRefused()
{
    QFETCH(bool, passwordEntered);
    QFETCH(QString, old);

    if (passwordEntered)
        QVERIFY(m_desk->validate(deskKey, oldPassword));
    m_desk->root.calls.clear();
    m_service.clearRequests();

    // Refused before the slot returns.
    m_desk->controller.changePassword(old, u"new-secret"_s);
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions), QStringList{oldRefused()});

    QTest::qWait(500);
    QCOMPARE(DeskHarness::requestsTo(m_service.requests(), u"PUT"_s, deskPath()).size(), 0);
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions), QStringList{oldRefused()});
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(),
             passwordEntered ? Utility::hashPassword(oldPassword) : QString());
    QCOMPARE(workingFolder(), QStringList());
}

void PasswordTest::deskNotValidatedYet()
{
    // A hash held from an earlier run, no desk looked up yet: there is no
    // desk to send the change to.
    m_desk.reset();
    TestEnvironment::writeSettings({{u"PasswordHash"_s, Utility::hashPassword(oldPassword)}});
    m_desk = std::make_unique<DeskUnderTest>();

    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    const QString validateFirst = DeskHarness::callText(
        u"showMessage"_s, {u"Failed to change the password!"_s,
                           u"No support desk has been validated yet. Please enter the support desk key and its "
                           "password first, then change the password."_s,
                           u""_s});
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions), QStringList{validateFirst});

    QTest::qWait(500);
    QCOMPARE(m_service.requests(), QJsonArray());
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(oldPassword));
}

void PasswordTest::failedChangeChangesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("HTTP 500 with a body")
        << 500 << u"{\"error\":\"read only\"}"_s << u"Error transferring %1 - server replied: Internal Server Error"_s;
    QTest::newRow("HTTP 401 without a body") << 401 << QString() << u"Host requires authentication"_s;
}

void PasswordTest::failedChangeChangesNothing()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, errorText);

    QVERIFY(m_desk->validate(deskKey, oldPassword));
    m_desk->root.calls.clear();
    QVERIFY(m_service.addOverride({{u"method"_s, u"PUT"_s},
                                   {u"path"_s, QRegularExpression::escape(deskPath())},
                                   {u"status"_s, status},
                                   {u"body"_s, body}})
            > 0);

    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    QVERIFY(m_desk->waitForCalls(u"showMessage"_s, 1));
    QCOMPARE(DeskHarness::callTexts(m_desk->root, reportFunctions),
             QStringList{notChanged(QString(errorText).replace(u"%1"_s, m_service.baseUrl() + deskPath()) + body)});

    // No validation follows, the old hash stays, and no file is written.
    QTest::qWait(500);
    QCOMPARE(requestsFromTheChange().size(), 1);
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(oldPassword));
    QCOMPARE(workingFolder(), QStringList());
    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    QVERIFY(m_desk->waitForCalls(u"setDeskDetails"_s, 1));
    QCOMPARE(m_desk->root.callsOf(u"showMessage"_s).size(), 2);
    QCOMPARE(DeskHarness::callText(u"showMessage"_s, m_desk->root.callsOf(u"showMessage"_s).last()), changed());
}

void PasswordTest::recordFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("fileName"); // empty: none may be written
    QTest::addColumn<QByteArray>("existing"); // null: no such file before
    QTest::addColumn<bool>("blocked"); // a folder of that name is in the way
    QTest::addColumn<QString>("notWritten"); // why the message says it was not written; empty: it was

    const QByteArray none;
    const QString noName = u"could not be written: the desk's name and key make no file name here"_s;
    QTest::newRow("slash, backslash and colon in name and key")
        << u"{\"name\":\"a/b\\\\c:d\",\"key\":\"..\\\\k/1:2\",\"uuid\":\"u\"}"_s << u"a_b_c_d_.._k_1_2.json"_s << none
        << false << QString();
    QTest::newRow("longer file of that name")
        << u"{\"name\":\"Desk\",\"key\":\"k\"}"_s << u"Desk_k.json"_s << QByteArray(20000, 'x') << false << QString();
    QTest::newRow("a folder of that name") << u"{\"name\":\"Desk\",\"key\":\"k\"}"_s << u"Desk_k.json"_s << none
                                           << true << u"\"Desk_k.json\" could not be written: Is a directory"_s;

    // Names that cannot make "<name>_<key>.json": no file at all, and above
    // all not the one that the name would cut off at.
    QTest::newRow("NUL in the name") << u"{\"name\":\"victim.txt\\u0000\",\"key\":\"k\"}"_s << QString() << none
                                     << false << noName;
    QTest::newRow("NUL in the key") << u"{\"name\":\"victim.txt\",\"key\":\"\\u0000\"}"_s << QString() << none
                                    << false << noName;
    QTest::newRow("line feed") << u"{\"name\":\"a\\nb\",\"key\":\"k\"}"_s << QString() << none << false << noName;
    QTest::newRow("character a file name cannot hold elsewhere")
        << u"{\"name\":\"a*b\",\"key\":\"k?\"}"_s << QString() << none << false << noName;
    QTest::newRow("lone surrogate") << u"{\"name\":\"a\\ud800\",\"key\":\"k\"}"_s << QString() << none << false
                                    << noName;
    QTest::newRow("too long") << u"{\"name\":\"%1\",\"key\":\"k\"}"_s.arg(QString(250, u'x')) << QString() << none
                              << false << noName;
    QTest::newRow("too long in bytes") << u"{\"name\":\"%1\",\"key\":\"k\"}"_s.arg(QString(125, u'\u00fc'))
                                       << QString() << none << false << noName;
    QTest::newRow("just long enough") << u"{\"name\":\"%1\",\"key\":\"k\"}"_s.arg(QString(248, u'x'))
                                      << QString(248, u'x') + u"_k.json"_s << none << false << QString();
}

void PasswordTest::recordFile()
{
    QFETCH(QString, answer);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, existing);
    QFETCH(bool, blocked);
    QFETCH(QString, notWritten);

    // What a writer killed in mid-write leaves behind: a whole desk record
    // with its hash. The next write takes it away.
    if (!fileName.isEmpty()) {
        QFile leftover(u".tervalo-record-Kx3q9Z"_s);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write(R"({"name":"Desk","key":"k","tags":{"password_hash":"0123"}})");
    }
    if (!existing.isNull()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    if (blocked)
        QVERIFY(QDir().mkdir(fileName));
    const QString victim = u"victim.txt"_s;
    if (fileName.isEmpty()) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }

    // Each answer confirms the new password, as the service's record does.
    QJsonObject record = QJsonDocument::fromJson(answer.toUtf8()).object();
    record.insert(u"tags"_s, QJsonObject{{u"password_hash"_s, Utility::hashPassword(u"new-secret"_s)}});
    answer = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));

    QVERIFY(m_desk->validate(deskKey, oldPassword));
    // The lookup's first poll answered, so that the change's message comes first.
    QVERIFY(m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1));
    m_desk->root.calls.clear();
    QVERIFY(m_service.addOverride({{u"method"_s, u"PUT"_s},
                                   {u"path"_s, QRegularExpression::escape(deskPath())},
                                   {u"body"_s, answer}})
            > 0);

    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    // The stand-in kept the old hash, so the new validation finds a wrong
    // password; that it runs at all is what counts here.
    QVERIFY(m_desk->waitForCalls(u"setDeskDetails"_s, 1));
    QCOMPARE(m_desk->root.calls.first().function, u"showMessage"_s);
    QCOMPARE(DeskHarness::callText(u"showMessage"_s, m_desk->root.calls.first().arguments),
             notWritten.isEmpty() ? changed() : changedButNotWritten(notWritten));
    QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(u"new-secret"_s));
    QCOMPARE(requestsFromTheChange().size(), 2);

    if (fileName.isEmpty()) {
        QCOMPARE(workingFolder(), QStringList{victim});
        QCOMPARE(readAll(victim), QByteArray("keep"));
        return;
    }
    QCOMPARE(workingFolder(), QStringList{fileName});
    if (blocked) {
        QVERIFY(QFileInfo(fileName).isDir());
        QCOMPARE(QDir(fileName).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QCOMPARE(readAll(fileName), QJsonDocument::fromJson(answer.toUtf8()).toJson(QJsonDocument::Indented));
    // It holds the password hash: the owner's alone, also over an older file.
    QCOMPARE(mode(fileName), QFile::ReadOwner | QFile::WriteOwner);
}

void PasswordTest::recordFileReplacesALink_data()
{
    QTest::addColumn<bool>("dangling");

    QTest::newRow("a link to the settings") << false;
    QTest::newRow("a link to nothing yet") << true;
}

void PasswordTest::recordFileReplacesALink()
{
    QFETCH(bool, dangling);

    // Outside the working folder, as a settings file would be.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(u"Tervalo.ini"_s);
    if (!dangling) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nServiceBaseUrl=kept\n");
    }
    QVERIFY(QFile::link(target, deskRecordFile));

    QVERIFY(m_desk->validate(deskKey, oldPassword));
    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    QTRY_VERIFY_WITH_TIMEOUT(DeskHarness::callTexts(m_desk->root, {u"showMessage"_s}).contains(changed()), waitMs);

    // The name holds the record now; what the link pointed at is untouched.
    const QFileInfo record(deskRecordFile);
    QVERIFY(!record.isSymLink());
    QVERIFY(record.isFile());
    QCOMPARE(mode(deskRecordFile), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(QJsonDocument::fromJson(readAll(deskRecordFile)).object().value(u"key"_s).toString(), deskKey);
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(readAll(target), QByteArray("[General]\nServiceBaseUrl=kept\n"));
    QCOMPARE(workingFolder(), QStringList{deskRecordFile});
}

void PasswordTest::unconfirmedChangeIsCheckedAtTheDesk_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("carriedOut"); // the service changed the hash all the same

    const QString otherHash = Utility::hashPassword(u"someone else's"_s);
    const QString otherRecord = u"{\"name\":\"Desk\",\"key\":\"k\",\"tags\":{\"password_hash\":\"%1\"}}"_s.arg(otherHash);
    for (const bool carriedOut : {false, true}) {
        const char *how = carriedOut ? ", carried out" : ", not carried out";
        QTest::addRow("not JSON%s", how) << u"<html>ok</html>"_s << carriedOut;
        QTest::addRow("empty body%s", how) << QString() << carriedOut;
        QTest::addRow("neither name nor key%s", how) << u"{\"uuid\":\"u\"}"_s << carriedOut;
        QTest::addRow("name and key not texts%s", how) << u"{\"name\":5,\"key\":[\"k\"]}"_s << carriedOut;
        QTest::addRow("another hash%s", how) << otherRecord << carriedOut;
    }
}

void PasswordTest::unconfirmedChangeIsCheckedAtTheDesk()
{
    QFETCH(QString, answer);
    QFETCH(bool, carriedOut);

    const QString newHash = Utility::hashPassword(u"new-secret"_s);
    QVERIFY(m_desk->validate(deskKey, oldPassword));
    QVERIFY(m_desk->waitForCalls(u"activeSessionsUpdated"_s, 1));
    m_desk->root.calls.clear();
    QVERIFY(m_service.addOverride({{u"method"_s, u"PUT"_s},
                                   {u"path"_s, QRegularExpression::escape(deskPath())},
                                   {u"work"_s, carriedOut},
                                   {u"body"_s, answer}})
            > 0);

    m_desk->controller.changePassword(oldPassword, u"new-secret"_s);
    // A 200 alone confirms nothing: the desk is looked up, and what it holds stands.
    QTRY_VERIFY_WITH_TIMEOUT(!m_desk->root.callsOf(u"showMessage"_s).isEmpty(), waitMs);
    QTest::qWait(300);
    const QStringList messages = DeskHarness::callTexts(m_desk->root, {u"showMessage"_s});
    QCOMPARE(messages.size(), 1);
    const QJsonArray log = requestsFromTheChange();
    QCOMPARE(log.size(), carriedOut ? 3 : 2); // the change, the look-up, and the validation after a change
    QCOMPARE(log.at(1).toObject().value(u"path"_s).toString(), u"/v1/support_desks/key/pw%3Adesk%2F01"_s);

    if (carriedOut) {
        QCOMPARE(messages.first(), changed());
        QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), newHash);
        // The record as the desk holds it now.
        QCOMPARE(workingFolder(), QStringList{deskRecordFile});
        const QJsonObject record = QJsonDocument::fromJson(readAll(deskRecordFile)).object();
        QCOMPARE(record.value(u"tags"_s).toObject().value(u"password_hash"_s).toString(), newHash);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->root.callsOf(u"setDeskDetails"_s).isEmpty(), waitMs);
        QCOMPARE(m_desk->root.callsOf(u"setDeskDetails"_s).last().last().toBool(), true);
    } else {
        QCOMPARE(messages.first(),
                 notChanged(u"The service's answer is not what this call expects:\n"_s + answer));
        QCOMPARE(DeskHarness::storedValue(u"PasswordHash"_s).toString(), Utility::hashPassword(oldPassword));
        QCOMPARE(workingFolder(), QStringList());
        QVERIFY(m_desk->root.callsOf(u"setDeskDetails"_s).isEmpty());
    }
}

void PasswordTest::settingsFileIsPrivate_data()
{
    QTest::addColumn<int>("missingFolders");
    QTest::addColumn<int>("umask");

    QTest::newRow("file there, readable by all") << 0 << 022;
    QTest::newRow("neither file nor folder") << 1 << 022;
    // mkdir's mode is narrowed by the umask, never widened to 0700.
    QTest::newRow("nor the folder above, under umask 000") << 2 << 0;
}

void PasswordTest::settingsFileIsPrivate()
{
    QFETCH(int, missingFolders);
    QFETCH(int, umask);

    // The configuration has been read; the file is needed no more.
    m_desk.reset();
    const mode_t previousUmask = ::umask(mode_t(umask));
    const auto restoreUmask = qScopeGuard([previousUmask] { ::umask(previousUmask); });
    const QString settingsFile = TestEnvironment::settingsFile();
    QStringList folders{QFileInfo(settingsFile).path()};
    folders.append(QFileInfo(folders.first()).path());
    folders = folders.first(missingFolders);
    if (folders.isEmpty()) {
        QVERIFY(QFile::exists(settingsFile));
        QVERIFY(QFile::setPermissions(settingsFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                        | QFile::ReadOther));
    } else {
        QVERIFY(QDir(folders.last()).removeRecursively());
    }

    // Entering the password writes its hash; a successful lookup the key.
    m_desk = std::make_unique<DeskUnderTest>();
    QVERIFY(m_desk->validate(deskKey, oldPassword));
    QTRY_COMPARE_WITH_TIMEOUT(DeskHarness::storedValue(u"SupportDeskKey"_s).toString(), deskKey, waitMs);
    QCOMPARE(mode(settingsFile), QFile::ReadOwner | QFile::WriteOwner);
    for (const QString &folder : std::as_const(folders))
        QCOMPARE(mode(folder), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(PasswordTest)
#include "tst_password.moc"
