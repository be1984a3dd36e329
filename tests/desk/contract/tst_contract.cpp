#include "recordingroot.h"
#include "testenvironment.h"
#include "tervalo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The controller and the QML root meet by name only. No service is
// configured, so every request fails at once with an empty base URL: the
// failures are the visible trace of a slot having run.

namespace {

// Gives the test the number of connections to one of the root's signals.
class ContractRoot : public RecordingRoot
{
public:
    // receivers is protected in QObject, hence the subclass. The '2' prefix is the one Qt's SIGNAL
    // macro adds, turning a plain signature such as "updateClients()" into the form receivers
    // expects.
    int receiverCount(const QByteArray &p_signal) const
    {
        return receivers(QByteArray('2' + p_signal).constData());
    }
};

// Finds the method by its normalized signature and calls it directly, with up to the ten arguments
// QMetaMethod::invoke accepts. It returns false for an unknown signature or more than ten
// arguments. Each argument is passed as its QVariant's type name and data pointer, so a variant's
// type must match the parameter exactly, for example an int variant for an int parameter. Unused
// slots stay default-constructed.
bool invoke(QObject *p_object, const QByteArray &p_signature, const QVariantList &p_arguments)
{
    const QMetaObject *meta = p_object->metaObject();
    const int index = meta->indexOfMethod(p_signature.constData());
    if (index < 0 || p_arguments.size() > 10)
        return false;
    QGenericArgument a[10];
    for (qsizetype i = 0; i < p_arguments.size(); ++i)
        a[i] = QGenericArgument(p_arguments.at(i).typeName(), p_arguments.at(i).constData());
    return meta->method(index).invoke(p_object, Qt::DirectConnection, a[0], a[1], a[2], a[3], a[4], a[5],
                                      a[6], a[7], a[8], a[9]);
}

// Renders a method as its kind, name and typed, named parameters, for example "signal
// pairingRemoved(QString p_clientUUID)". Because parameter names are included, renaming one
// changes the text. Every slot that isn't public is labelled "other slot".
QString describe(const QMetaMethod &p_method)
{
    QStringList parameters;
    for (int i = 0; i < p_method.parameterCount(); ++i) {
        parameters.append(QString::fromLatin1(p_method.parameterTypeName(i) + ' '
                                              + p_method.parameterNames().at(i)));
    }
    const QString kind = p_method.methodType() == QMetaMethod::Signal
        ? QStringLiteral("signal ")
        : (p_method.access() == QMetaMethod::Public ? QStringLiteral("public slot ")
                                                     : QStringLiteral("other slot "));
    return kind + QString::fromLatin1(p_method.name()) + u'(' + parameters.join(u',') + u')';
}

} // namespace

class ContractTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void metaObject();
    void controllerSignalsReachRootFunctions_data();
    void controllerSignalsReachRootFunctions();
    void rootSignalsReachControllerSlots_data();
    void rootSignalsReachControllerSlots();
    void storedKeyIsHandedToTheRootOnce_data();
    void storedKeyIsHandedToTheRootOnce();
    void constructionStartsTheWebServer();
    void validationTimer_data();
    void validationTimer();
    void earlyEntryStopsTheValidationTimer_data();
    void earlyEntryStopsTheValidationTimer();

private:
    void construct();
    QStringList webServerCalls() const;

    // One log file per test function lives here for the whole run.
    QTemporaryDir m_logFolder;
    QString m_webServerLog;
    std::unique_ptr<ContractRoot> m_root;
    // cleanup releases this before the root it was built on.
    std::unique_ptr<Tervalo> m_controller;
};

void ContractTest::initTestCase()
{
    // Done once, before init writes or clears any settings.
    TestEnvironment::isolateUserFolders();
    // The constructor starts the web server: let it start the stand-in.
    qputenv("PATH", QFile::encodeName(QStringLiteral(TERVALO_NGINX_STAND_IN_DIR)) + ':' + qgetenv("PATH"));
    QVERIFY(m_logFolder.isValid());
}

void ContractTest::init()
{
    TestEnvironment::clearSettings();
    m_webServerLog = m_logFolder.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                          + QStringLiteral(".log"));
    QFile::remove(m_webServerLog);
    qputenv("TERVALO_NGINX_STAND_IN_LOG", QFile::encodeName(m_webServerLog));
    // Only the root is made here. The controller waits for construct, so a test can store settings
    // first.
    m_root = std::make_unique<ContractRoot>();
}

void ContractTest::cleanup()
{
    m_controller.reset();
    m_root.reset();
}

void ContractTest::construct()
{
    // Construction already reads the stored settings and calls into the root, so any settings a
    // case needs must be written before this.
    m_controller = std::make_unique<Tervalo>(m_root.get());
}

QStringList ContractTest::webServerCalls() const
{
    QFile log(m_webServerLog);
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Requires that Tervalo derives directly from QObject and adds no properties, enums or class info
// of its own. Its own methods must match this list in declaration order. Adding, removing,
// reordering or renaming any signal, slot or parameter fails the test.
void ContractTest::metaObject()
{
    const QMetaObject &meta = Tervalo::staticMetaObject;
    QCOMPARE(meta.className(), "Tervalo");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // A count equal to its offset means the class declares none of its own.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());

    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(describe(meta.method(i)));

    const QStringList expected{
        QStringLiteral("signal showMessage(QString p_title,QString p_text,QString p_details)"),
        QStringLiteral("signal deskDetailsChanged(QString p_name,QString p_phoneNumber,QString p_company,"
                       "QString p_customerNumber,QString p_mail,int p_supportSessions,bool p_valid)"),
        QStringLiteral("signal supportRequestAdded(QString p_serial,QString p_partNumber,QString p_osVersion,"
                       "QString p_quorelVersion,QString p_projectVersion,QString p_message,"
                       "QString p_clientUUID,QString p_connectionUUID,bool p_clientConnected)"),
        QStringLiteral("signal pairingReceived(QString p_serial,QString p_partNumber,QString p_osVersion,"
                       "QString p_quorelVersion,QString p_projectVersion,QString p_clientUUID,"
                       "QString p_connectionUUID,bool p_clientConnected)"),
        QStringLiteral("signal sessionStateChanged(QString p_connectionUUID,QString p_state,QString p_message)"),
        QStringLiteral("signal initialConnectionFailed(QString p_errorText)"),
        QStringLiteral("signal supportRequestRemoved(QString p_clientUUID)"),
        QStringLiteral("signal pairingRemoved(QString p_clientUUID)"),
        QStringLiteral("signal activeSessionsChanged(int p_activeSessions)"),
        QStringLiteral("signal clientHasActiveSession(QString p_clientUUID,bool p_hasActiveSessions)"),
        QStringLiteral("signal requestPasswordFromUser()"),
        QStringLiteral("public slot requestSupportDeskAndValidateKeyAndPassword()"),
        QStringLiteral("public slot supportDeskKeyChangedByUser(QString p_newKey)"),
        QStringLiteral("public slot requestSupportRequests()"),
        QStringLiteral("public slot requestPairings()"),
        QStringLiteral("public slot initiateSupportSession(QString p_connectionUUID,QString p_message)"),
        QStringLiteral("public slot pollStateOfSessions()"),
        QStringLiteral("public slot stopSession(QString p_connectionUUID)"),
        QStringLiteral("public slot pollSessionsOfThisDesk()"),
        QStringLiteral("public slot startWebserver()"),
        QStringLiteral("public slot stopWebserver()"),
        QStringLiteral("public slot passwordEntered(QString p_password)"),
        QStringLiteral("public slot changePassword(QString p_oldPassword,QString p_newPassword)"),
    };
    QCOMPARE(methods, expected);
}

void ContractTest::controllerSignalsReachRootFunctions_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("rootFunction");
    QTest::addColumn<QVariantList>("arguments");

    // Every argument distinct, so that a swapped pair shows.
    const auto texts = [](int p_count) {
        QVariantList list;
        for (int i = 1; i <= p_count; ++i)
            list.append(QStringLiteral("text %1").arg(i));
        return list;
    };

    QTest::newRow("showMessage") << QByteArray("showMessage(QString,QString,QString)")
                                 << QStringLiteral("showMessage") << texts(3);
    // Five distinct strings, then 7 for the int and true for the bool, in the signal's parameter
    // order.
    QTest::newRow("deskDetailsChanged")
        << QByteArray("deskDetailsChanged(QString,QString,QString,QString,QString,int,bool)")
        << QStringLiteral("setDeskDetails") << texts(5) + QVariantList{7, true};
    QTest::newRow("supportRequestAdded")
        << QByteArray("supportRequestAdded(QString,QString,QString,QString,QString,QString,QString,QString,bool)")
        << QStringLiteral("addSupportRequest") << texts(8) + QVariantList{true};
    QTest::newRow("pairingReceived")
        << QByteArray("pairingReceived(QString,QString,QString,QString,QString,QString,QString,bool)")
        << QStringLiteral("addPairing") << texts(7) + QVariantList{true};
    QTest::newRow("sessionStateChanged") << QByteArray("sessionStateChanged(QString,QString,QString)")
                                         << QStringLiteral("updateSessionState") << texts(3);
    QTest::newRow("initialConnectionFailed") << QByteArray("initialConnectionFailed(QString)")
                                             << QStringLiteral("initialRequestFailed") << texts(1);
    QTest::newRow("supportRequestRemoved") << QByteArray("supportRequestRemoved(QString)")
                                           << QStringLiteral("removeSupportRequest") << texts(1);
    QTest::newRow("pairingRemoved") << QByteArray("pairingRemoved(QString)") << QStringLiteral("removePairing")
                                    << texts(1);
    QTest::newRow("activeSessionsChanged") << QByteArray("activeSessionsChanged(int)")
                                           << QStringLiteral("activeSessionsUpdated") << QVariantList{3};
    QTest::newRow("clientHasActiveSession") << QByteArray("clientHasActiveSession(QString,bool)")
                                            << QStringLiteral("updateClientSessionState")
                                            << texts(1) + QVariantList{true};
    QTest::newRow("requestPasswordFromUser") << QByteArray("requestPasswordFromUser()")
                                             << QStringLiteral("openInitialPasswordDialog") << QVariantList();
}

// Emits a controller signal through invoke and checks that the root got exactly the matching
// function with the same arguments.
void ContractTest::controllerSignalsReachRootFunctions()
{
    QFETCH(QByteArray, signal);
    QFETCH(QString, rootFunction);
    QFETCH(QVariantList, arguments);

    construct();
    // Drops what construction itself called on the root, so only the emitted signal is counted.
    m_root->calls.clear();

    // Twice: the contract passes every emission on, repeated values too.
    QVERIFY(invoke(m_controller.get(), signal, arguments));
    QCOMPARE(m_root->functionNames(), QStringList{rootFunction});
    QVERIFY(invoke(m_controller.get(), signal, arguments));
    QCOMPARE(m_root->functionNames(), QStringList({rootFunction, rootFunction}));
    // The argument lists are compared as well, so reordered or converted arguments fail.
    QCOMPARE(m_root->callsOf(rootFunction), QList<QVariantList>({arguments, arguments}));
}

// Each row gives the root signal, the controller slot it must reach, the arguments, and a key to
// store before construction. It also says whether the effect happens during the emission itself,
// which root function must follow once, and that call's expected first argument.
void ContractTest::rootSignalsReachControllerSlots_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("storedKey");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("effectTitle");

    const QString none;
    QTest::newRow("supportDeskKeyChanged")
        << QByteArray("supportDeskKeyChanged(QString)") << QByteArray("supportDeskKeyChangedByUser(QString)")
        << QVariantList{QStringLiteral("DESK-7")} << none << true << QStringLiteral("openInitialPasswordDialog")
        << none;
    QTest::newRow("updateClients") << QByteArray("updateClients()") << QByteArray("requestSupportRequests()")
                                   << QVariantList() << none << false << QStringLiteral("showMessage")
                                   << QStringLiteral("Request Support Requests");
    QTest::newRow("establishRemoteConnection")
        << QByteArray("establishRemoteConnection(QString,QString)")
        << QByteArray("initiateSupportSession(QString,QString)")
        << QVariantList{QStringLiteral("connection-1"), QStringLiteral("Please accept")} << none << false
        << QStringLiteral("showMessage") << QStringLiteral("Connect to device");
    QTest::newRow("updatePairings") << QByteArray("updatePairings()") << QByteArray("requestPairings()")
                                    << QVariantList() << none << false << QStringLiteral("showMessage")
                                    << QStringLiteral("Request Pairings");
    // Forgetting a session that was never started leaves no trace.
    QTest::newRow("stopSession") << QByteArray("stopSession(QString)") << QByteArray("stopSession(QString)")
                                 << QVariantList{QStringLiteral("connection-1")} << none << true << none << none;
    // With a key stored, entering a password sets off a lookup whose failure arrives later as
    // initialRequestFailed.
    QTest::newRow("passwordEntered") << QByteArray("passwordEntered(QString)")
                                     << QByteArray("passwordEntered(QString)")
                                     << QVariantList{QStringLiteral("secret")} << QStringLiteral("DESK-7")
                                     << false << QStringLiteral("initialRequestFailed") << none;
    QTest::newRow("passwordChangeRequest")
        << QByteArray("passwordChangeRequest(QString,QString)") << QByteArray("changePassword(QString,QString)")
        << QVariantList{QStringLiteral("old"), QStringLiteral("new")} << none << true
        << QStringLiteral("showMessage") << QStringLiteral("Failed to change the password!");
}

void ContractTest::rootSignalsReachControllerSlots()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, storedKey);
    QFETCH(bool, atOnce);
    QFETCH(QString, effect);
    QFETCH(QString, effectTitle);

    // Written before construct, because the controller reads settings when it is built.
    if (!storedKey.isEmpty())
        TestEnvironment::writeSettings({{QStringLiteral("SupportDeskKey"), storedKey}});
    construct();
    m_root->calls.clear();

    QVERIFY(invoke(m_root.get(), signal, arguments));
    // When atOnce is set, the effect must already exist as invoke returns, so there is no waiting.
    // Otherwise the test waits up to 20 s for the request's failure to arrive.
    if (!effect.isEmpty()) {
        if (!atOnce)
            QTRY_VERIFY_WITH_TIMEOUT(!m_root->callsOf(effect).isEmpty(), 20000);
        QCOMPARE(m_root->callsOf(effect).size(), 1);
        if (!effectTitle.isEmpty())
            QCOMPARE(m_root->callsOf(effect).first().first().toString(), effectTitle);
    }

    // Exactly one connection, and it is this one.
    QCOMPARE(m_root->receiverCount(signal), 1);
    // The '1' prefix is the one Qt's SLOT macro adds. Disconnecting this exact pair succeeds only
    // if that connection exists, and the count then going from 1 to 0 shows it was the only
    // receiver.
    QVERIFY(QObject::disconnect(m_root.get(), QByteArray('2' + signal).constData(), m_controller.get(),
                                QByteArray('1' + slot).constData()));
    QCOMPARE(m_root->receiverCount(signal), 0);
}

void ContractTest::storedKeyIsHandedToTheRootOnce_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("key");

    // Only the key matters: without one, the root still gets a single call, with an empty string.
    // A key with blanks and non-ASCII characters must arrive unchanged, not trimmed.
    QTest::newRow("nothing stored") << QVariantMap() << QString();
    QTest::newRow("only a password hash stored")
        << QVariantMap{{QStringLiteral("PasswordHash"), QStringLiteral("ab12")}} << QString();
    QTest::newRow("key stored") << QVariantMap{{QStringLiteral("SupportDeskKey"), QStringLiteral("DESK-0815")}}
                                << QStringLiteral("DESK-0815");
    QTest::newRow("key with blanks and non-ASCII, as stored")
        << QVariantMap{{QStringLiteral("SupportDeskKey"), QStringLiteral(" Schlüssel 1 ")}}
        << QStringLiteral(" Schlüssel 1 ");
}

void ContractTest::storedKeyIsHandedToTheRootOnce()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, key);

    TestEnvironment::writeSettings(settings);
    construct();

    // Checked before any event is processed: the call is made during
    // construction, and it is the only effect on the window.
    QCOMPARE(m_root->functionNames(), QStringList{QStringLiteral("setStoredSupportDeskKey")});
    // The single call carries the stored key, or an empty string when no key is stored.
    QCOMPARE(m_root->calls.first().arguments, QVariantList{key});
}

// Building the controller starts the web server once. Destroying the controller must not log a
// stop.
void ContractTest::constructionStartsTheWebServer()
{
    construct();
    QTRY_COMPARE_WITH_TIMEOUT(webServerCalls().size(), 1, 20000);
    // The one logged call must be a start, not a stop.
    QVERIFY2(!webServerCalls().first().endsWith(QStringLiteral("-s stop")), qPrintable(webServerCalls().first()));

    // Stopping it is left to the main function.
    m_controller.reset();
    // Allows a second for any stop record to reach the log before counting again.
    QTest::qWait(1000);
    QCOMPARE(webServerCalls().size(), 1);
}

// With a key and a hash stored, the timed validation runs a lookup that ends in
// initialRequestFailed. A key alone asks for a password, and without a key nothing happens.
void ContractTest::validationTimer_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("effect");

    const QString key = QStringLiteral("SupportDeskKey");
    const QString hash = QStringLiteral("PasswordHash");
    QTest::newRow("key and hash stored: lookup")
        << QVariantMap{{key, QStringLiteral("DESK-0815")}, {hash, QStringLiteral("ab12")}}
        << QStringLiteral("initialRequestFailed");
    QTest::newRow("key stored, no hash: password asked for")
        << QVariantMap{{key, QStringLiteral("DESK-0815")}} << QStringLiteral("openInitialPasswordDialog");
    QTest::newRow("no key stored: nothing") << QVariantMap{{hash, QStringLiteral("ab12")}} << QString();
}

void ContractTest::validationTimer()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, effect);

    TestEnvironment::writeSettings(settings);
    QElapsedTimer clock;
    clock.start();
    construct();
    m_root->calls.clear();

    if (effect.isEmpty()) {
        // Seven seconds is well past the earliest moment, 4.5 s after start, at which the other
        // rows see their effect.
        QTest::qWait(7000);
        QCOMPARE(m_root->functionNames(), QStringList());
        return;
    }

    // The clock starts just before construction. A first call before 4.5 s would mean validation
    // ran at once instead of on the timer.
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->calls.isEmpty(), 10000);
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_root->calls.first().function, effect);

    // Single shot: nothing more by the time a repeating timer had fired again.
    QTest::qWait(int(qMax<qint64>(0, 11500 - clock.elapsed())));
    QCOMPARE(m_root->callsOf(effect).size(), 1);
}

void ContractTest::earlyEntryStopsTheValidationTimer_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("argument");

    QTest::newRow("key entered") << QByteArray("supportDeskKeyChanged(QString)") << QStringLiteral("DESK-4711");
    QTest::newRow("password entered") << QByteArray("passwordEntered(QString)") << QStringLiteral("secret");
}

// Key and hash are stored, so the timed validation would normally run. Entering a key or a
// password first must cancel it.
void ContractTest::earlyEntryStopsTheValidationTimer()
{
    QFETCH(QByteArray, signal);
    QFETCH(QString, argument);

    TestEnvironment::writeSettings({{QStringLiteral("SupportDeskKey"), QStringLiteral("DESK-0815")},
                                    {QStringLiteral("PasswordHash"), QStringLiteral("ab12")}});
    QElapsedTimer clock;
    clock.start();
    construct();
    // Emitted right after construction, long before the timer's 4.5 s mark.
    QVERIFY(invoke(m_root.get(), signal, {argument}));

    // The entry's own request fails first, and that failure is the one waited for here.
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->callsOf(QStringLiteral("initialRequestFailed")).isEmpty(), 10000);
    // Past the moment the timed validation was due.
    QTest::qWait(int(qMax<qint64>(0, 8000 - clock.elapsed())));
    // Exactly one failure, the entry's own. A second one would come from the timer having fired
    // anyway.
    QCOMPARE(m_root->callsOf(QStringLiteral("initialRequestFailed")).size(), 1);
}

QTEST_GUILESS_MAIN(ContractTest)
#include "tst_contract.moc"
