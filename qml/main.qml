import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Dialogs
import Qt.labs.qmlmodels

ApplicationWindow {
    id: main

    property string deskID: ""
    property string name: ""
    property string phoneNumber: ""
    property string company: ""
    property string customerNumber: ""
    property string mail: ""
    property int parallelSessions: 1
    property bool deskIsValid: false
    property int activeSupportSessions: 0
    property string buildDate: ""

    signal supportDeskKeyChanged(key: string)
    signal updateClients()
    signal establishRemoteConnection(connectionUUID: string, message: string)
    signal updatePairings()
    signal stopSession(p_connectionUUID: string)
    signal passwordEntered(p_password: string)
    signal passwordChangeRequest(p_oldPassword: string, p_newPassword: string)

    function showMessage(p_title: string, p_text: string, p_details: string) {}
    function setStoredSupportDeskKey(p_key: string) { deskID = p_key }
    function setDeskDetails(p_name: string, p_phoneNumber: string, p_company: string,
                            p_customerNumber: string, p_mail: string, p_parallelSessions: int,
                            p_valid: bool) {}
    function initialRequestFailed(p_text: string) {}
    function openInitialPasswordDialog() {}
    function activeSessionsUpdated(p_activeSessions: int) {}
    function addSupportRequest(p_serial: string, p_partNumber: string, p_osVersion: string,
                               p_quorelVersion: string, p_projectVersion: string, p_message: string,
                               p_clientUUID: string, p_connectionUUID: string, p_clientConnected: bool) {}
    function addPairing(p_serial: string, p_partNumber: string, p_osVersion: string,
                        p_quorelVersion: string, p_projectVersion: string,
                        p_clientUUID: string, p_connectionUUID: string, p_clientConnected: bool) {}
    function removeSupportRequest(p_clientUUID: string) {}
    function removePairing(p_clientUUID: string) {}
    function updateSessionState(p_connectionUUID: string, p_sessionState: string, p_message: string) {}
    function updateClientSessionState(p_clientUUID: string, p_hasActiveSession: bool) {}

    objectName: "Tervalo Main Window"
    title: "Tervalo"
    width: 1024
    height: 768
}
