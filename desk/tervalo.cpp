#include "tervalo.h"

#include <QTimer>

Tervalo::Tervalo(QObject *p_qmlRoot, QObject *p_parent)
    : QObject(p_parent)
    , m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tervalo"),
                 QStringLiteral("Tervalo"))
    , m_sessionStatePollTimer(new QTimer)
    , m_validationTimer(new QTimer)
    , m_deskSessionsPollTimer(new QTimer)
{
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

    m_sessionStatePollTimer->setInterval(1000);
    connect(m_sessionStatePollTimer.get(), &QTimer::timeout, this, &Tervalo::pollStateOfSessions);

    m_deskSessionsPollTimer->setInterval(1000);
    m_deskSessionsPollTimer->setSingleShot(false);
    connect(m_deskSessionsPollTimer.get(), &QTimer::timeout,
            this, &Tervalo::pollSessionsOfThisDesk);

    startWebserver();
}

Tervalo::~Tervalo() = default;
