/*
 * Wires the five signals to the root's slots of the same signatures through string-based SIGNAL
 * and SLOT, so the match is made at run time by name.
 */
#include "listfeeder.h"

ListFeeder::ListFeeder(QObject *p_qmlRoot, QObject *p_parent)
    : QObject(p_parent)
{
    // The && chain stops at the first connection that fails: m_wired turns false and later
    // connections are not attempted.
    m_wired = connect(this, SIGNAL(deskDetailsChanged(QString,QString,QString,QString,QString,int,bool)),
                      p_qmlRoot, SLOT(setDeskDetails(QString,QString,QString,QString,QString,int,bool)))
        && connect(this, SIGNAL(supportRequestAdded(QString,QString,QString,QString,QString,QString,QString,QString,bool)),
                   p_qmlRoot, SLOT(addSupportRequest(QString,QString,QString,QString,QString,QString,QString,QString,bool)))
        && connect(this, SIGNAL(pairingReceived(QString,QString,QString,QString,QString,QString,QString,bool)),
                   p_qmlRoot, SLOT(addPairing(QString,QString,QString,QString,QString,QString,QString,bool)))
        && connect(this, SIGNAL(activeSessionsChanged(int)),
                   p_qmlRoot, SLOT(activeSessionsUpdated(int)))
        && connect(this, SIGNAL(clientHasActiveSession(QString,bool)),
                   p_qmlRoot, SLOT(updateClientSessionState(QString,bool)));
}
