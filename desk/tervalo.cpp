#include "tervalo.h"

#include "privatefolder.h"
#include "replyoutcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// The settings hold the service's secrets and the desk's password hash, so
// they are the user's alone. Qt writes them through a new file that takes
// over the permissions of the old one, so the file is made private before
// anything is written to it, and stays so.
void keepPrivate(const QString &p_settingsFile)
{
    const QFileInfo file(p_settingsFile);
    if (!file.exists()) {
        const QDir folder = file.dir();
        if (!folder.exists())
            makePrivateFolders(folder.absolutePath());
        // Made with no more than the owner's rights, and set to them whatever the umask took away.
        QFile(p_settingsFile).open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
    }
    QFile::setPermissions(p_settingsFile, ownerOnly);
}

} // namespace

Tervalo::Tervalo(QObject *p_qmlRoot, QObject *p_parent)
    : QObject(p_parent)
    , m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tervalo"),
                 QStringLiteral("Tervalo"))
    , m_sessionStatePollTimer(new QTimer)
    , m_validationTimer(new QTimer)
    , m_deskSessionsPollTimer(new QTimer)
{
    keepPrivate(m_settings.fileName());

    // The window and the controller know each other by name only.
    connect(this, SIGNAL(showMessage(QString,QString,QString)),
            p_qmlRoot, SLOT(showMessage(QString,QString,QString)));
    connect(this, SIGNAL(deskDetailsChanged(QString,QString,QString,QString,QString,int,bool)),
            p_qmlRoot, SLOT(setDeskDetails(QString,QString,QString,QString,QString,int,bool)));
    connect(this, SIGNAL(supportRequestAdded(QString,QString,QString,QString,QString,QString,QString,QString,bool)),
            p_qmlRoot, SLOT(addSupportRequest(QString,QString,QString,QString,QString,QString,QString,QString,bool)));
    connect(this, SIGNAL(pairingReceived(QString,QString,QString,QString,QString,QString,QString,bool)),
            p_qmlRoot, SLOT(addPairing(QString,QString,QString,QString,QString,QString,QString,bool)));
    connect(this, SIGNAL(sessionStateChanged(QString,QString,QString)),
            p_qmlRoot, SLOT(updateSessionState(QString,QString,QString)));
    connect(this, SIGNAL(initialConnectionFailed(QString)),
            p_qmlRoot, SLOT(initialRequestFailed(QString)));
    connect(this, SIGNAL(supportRequestRemoved(QString)),
            p_qmlRoot, SLOT(removeSupportRequest(QString)));
    connect(this, SIGNAL(pairingRemoved(QString)),
            p_qmlRoot, SLOT(removePairing(QString)));
    connect(this, SIGNAL(activeSessionsChanged(int)),
            p_qmlRoot, SLOT(activeSessionsUpdated(int)));
    connect(this, SIGNAL(clientHasActiveSession(QString,bool)),
            p_qmlRoot, SLOT(updateClientSessionState(QString,bool)));
    connect(this, SIGNAL(requestPasswordFromUser()),
            p_qmlRoot, SLOT(openInitialPasswordDialog()));
    connect(p_qmlRoot, SIGNAL(supportDeskKeyChanged(QString)),
            this, SLOT(supportDeskKeyChangedByUser(QString)));
    connect(p_qmlRoot, SIGNAL(updateClients()), this, SLOT(requestSupportRequests()));
    connect(p_qmlRoot, SIGNAL(establishRemoteConnection(QString,QString)),
            this, SLOT(initiateSupportSession(QString,QString)));
    connect(p_qmlRoot, SIGNAL(updatePairings()), this, SLOT(requestPairings()));
    connect(p_qmlRoot, SIGNAL(stopSession(QString)), this, SLOT(stopSession(QString)));
    connect(p_qmlRoot, SIGNAL(passwordEntered(QString)), this, SLOT(passwordEntered(QString)));
    connect(p_qmlRoot, SIGNAL(passwordChangeRequest(QString,QString)),
            this, SLOT(changePassword(QString,QString)));

    m_supportDeskKey = m_settings.value(QStringLiteral("SupportDeskKey"), QString()).toString();
    if (!m_supportDeskKey.isEmpty()) {
        QMetaObject::invokeMethod(p_qmlRoot, "setStoredSupportDeskKey",
                                  Q_ARG(QString, m_supportDeskKey));
        m_validationTimer->setInterval(5000);
        m_validationTimer->setSingleShot(true);
        connect(m_validationTimer.get(), &QTimer::timeout,
                this, &Tervalo::requestSupportDeskAndValidateKeyAndPassword);
        m_validationTimer->start();
    } else {
        QMetaObject::invokeMethod(p_qmlRoot, "setStoredSupportDeskKey", Q_ARG(QString, QString()));
    }

    m_passwordHash = m_settings.value(QStringLiteral("PasswordHash"), QString()).toString();

    useNewNetworkManager();

    m_sessionStatePollTimer->setInterval(1000);
    connect(m_sessionStatePollTimer.get(), &QTimer::timeout, this, &Tervalo::pollStateOfSessions);

    m_deskSessionsPollTimer->setInterval(1000);
    m_deskSessionsPollTimer->setSingleShot(false);
    connect(m_deskSessionsPollTimer.get(), &QTimer::timeout,
            this, &Tervalo::pollSessionsOfThisDesk);

    startWebserver();
}

Tervalo::~Tervalo() = default;

void Tervalo::useNewNetworkManager()
{
    // Every request gets a deadline of its own when it is sent (withDeadline).
    m_networkManager = new QNetworkAccessManager(this);
    QNetworkAccessManager *manager = m_networkManager;
    connect(manager, &QNetworkAccessManager::finished, this,
            [this, manager](QNetworkReply *p_reply) { networkReplyFinished(manager, p_reply); });
}

void Tervalo::networkReplyFinished(QNetworkAccessManager *p_manager, QNetworkReply *p_reply)
{
    // A request that timed out closes its connection, and the next request
    // opens a new one. A manager keeps the TLS sessions of all the connections
    // it has opened for as long as it lives, so a hung service would pile them
    // up without end: later requests go through a fresh manager, and the old
    // one goes once its last reply has finished. Its replies in flight run on.
    if (p_manager == m_networkManager && timedOut(p_reply))
        useNewNetworkManager();
    if (p_manager == m_networkManager)
        return;
    const QList<QNetworkReply *> replies = p_manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    if (std::all_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *p_r) { return p_r->isFinished(); }))
        p_manager->deleteLater();
}

quint64 Tervalo::validation() const
{
    // Lookups are numbered from 1.
    return m_deskValid ? m_lastSucceededLookup : 0;
}

Tervalo::SentFor Tervalo::sentFor() const
{
    return {m_supportDeskUUID, validation()};
}

bool Tervalo::isStale(const SentFor &p_desk) const
{
    return p_desk.deskUUID != m_supportDeskUUID || (p_desk.validation != 0 && p_desk.validation != validation());
}

bool Tervalo::mayPoll(const PolledRoute &p_route) const
{
    return !p_route.inFlight || isStale(p_route.sentFor);
}

void Tervalo::polling(PolledRoute &p_route, QNetworkReply *p_reply)
{
    p_route.inFlight = p_reply;
    p_route.sentFor = sentFor();
    p_route.asked = false;
}

void Tervalo::polled(PolledRoute &p_route, const QNetworkReply *p_reply)
{
    // A reply for an earlier desk may end after the current desk's request was sent.
    if (p_route.inFlight == p_reply)
        p_route.inFlight = nullptr;
}

void Tervalo::sendIfAsked(PolledRoute &p_route, void (Tervalo::*p_send)())
{
    if (!p_route.asked || p_route.inFlight)
        return;
    p_route.asked = false;
    // The lists of a desk that is being looked up again come with its success.
    if (m_deskValid)
        (this->*p_send)();
}

void Tervalo::reportOutage(bool &p_failing, const QString &p_title, const QString &p_text,
                           const QString &p_details)
{
    if (p_failing)
        return;
    p_failing = true;
    emit showMessage(p_title,
                     p_text + QStringLiteral("\nTervalo keeps trying, and tells you again only if it fails "
                                             "after having worked in between."),
                     p_details);
}
