import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// One device of either list: its data, whether it is online, and the Connect
// button that starts a remote session and follows it until it ends.
GroupBox {
    id: row

    property string serial: ""
    property string partNumber: ""
    property string osVersion: ""
    property string quorelVersion: ""
    property string projectVersion: ""
    property string message: ""
    property string clientUUID: ""
    property string connectionUUID: ""
    property bool clientConnected: false
    property string sessionState: ""
    property string sessionMessage: ""
    property bool hasActiveSession: false

    // Deliberately not a binding: the button keeps its enabled state between
    // the moments at which the desk's session count is known.
    function updateConnectButtonState() {
        connectButton.enabled = clientConnected
                && main.activeSupportSessions < main.parallelSessions
                && !connectButton.checked
                && !hasActiveSession
    }

    function endSession() {
        if (connectButton.checked)
            connectButton.checked = false
    }

    padding: 5
    font.bold: true
    implicitWidth: parent ? parent.width : 0
    title: message !== "" ? "Support Request: " + message : ""

    // The style's title, read as plain text: the message comes from the device.
    label: Text {
        x: row.leftPadding
        width: row.availableWidth
        text: row.title
        textFormat: Text.PlainText
        font: row.font
        color: row.palette.windowText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    onClientConnectedChanged: updateConnectButtonState()

    onSessionStateChanged: {
        connectButton.text = sessionState === "ACCEPTED" ? "Connected" : "Connect"
        switch (sessionState) {
        case "REFUSED":
            main.showMessage("Connection Refused", "Connection refused!", sessionMessage)
            endSession()
            break
        case "FINISHED":
            main.showMessage("Session Stopped", "Session stopped!", sessionMessage)
            endSession()
            break
        case "DISCONNECTED":
            main.showMessage("Device Disconnected",
                             "Connection closed because device disconnected!", sessionMessage)
            endSession()
            break
        case "VNCCLOSED":
            endSession()
            break
        }
    }

    // Support requests are framed, paired devices are not.
    background: Rectangle {
        y: row.topPadding - row.bottomPadding
        width: parent.width
        height: parent.height - row.topPadding + row.bottomPadding
        color: "transparent"
        border.color: "gray"
        border.width: row.message !== "" ? 1 : 0
    }

    Frame {
        padding: 2
        implicitWidth: parent.width

        // Text rather than Label: the same on screen (the row's palette colour,
        // the application font) at a fraction of the weight, times every row.
        GridLayout {
            id: grid

            anchors.fill: parent
            columns: 2

            Text {
                objectName: "serialLabel"
                Layout.preferredWidth: grid.width / 2
                font.bold: false
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Serial#: " + row.serial
            }

            Text {
                objectName: "partNumberLabel"
                Layout.preferredWidth: grid.width / 2
                font.bold: false
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Part#: " + row.partNumber
            }

            Text {
                objectName: "quorelVersionLabel"
                font.bold: false
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Quorel: " + row.quorelVersion
            }

            Text {
                objectName: "projectVersionLabel"
                font.bold: false
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Project: " + row.projectVersion
            }

            Text {
                objectName: "osVersionLabel"
                font.bold: false
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "OS: " + row.osVersion
            }

            Text {
                objectName: "sessionInProgressLabel"
                visible: row.hasActiveSession
                font.bold: true
                color: row.palette.windowText
                text: "<SESSION IN PROGRESS>"
            }

            RowLayout {
                Layout.columnSpan: 2

                CheckBox {
                    objectName: "clientOnlineCheckbox"
                    enabled: false
                    checked: row.clientConnected
                    font.bold: false
                    text: "Client Online"
                }

                Button {
                    id: connectButton

                    property ConnectToDeviceDialog connectDialog: null

                    objectName: "connectButton"
                    checkable: true
                    enabled: false
                    font.bold: false
                    text: "Connect"

                    onCheckedChanged: {
                        if (checked) {
                            // Made on first use: most rows never open it.
                            if (!connectDialog)
                                connectDialog = connectDialogComponent.createObject(connectButton)
                            connectDialog.open()
                        } else {
                            main.stopSession(row.connectionUUID)
                            text = "Connect"
                        }
                    }

                    Component {
                        id: connectDialogComponent

                        ConnectToDeviceDialog {
                            objectName: "connectDialog"

                            onAccepted: main.establishRemoteConnection(row.connectionUUID, message)
                            onRejected: connectButton.checked = false
                        }
                    }
                }

                // The spinner exists only while it spins: an idle one still
                // animates, and every row would pay for it. The place keeps the
                // spinner's size (28 plus the style's padding of 6 on each side),
                // so that the row does not change its height.
                Item {
                    objectName: "sessionBusyIndicator"

                    readonly property bool running: connectButton.checked

                    implicitWidth: 40
                    implicitHeight: 40

                    Loader {
                        anchors.fill: parent
                        active: parent.running

                        sourceComponent: BusyIndicator {
                            running: true
                        }
                    }
                }

                Text {
                    objectName: "sessionStateLabel"
                    visible: connectButton.checked
                    font.bold: false
                    color: row.palette.windowText
                    textFormat: Text.PlainText
                    text: "Session State: " + row.sessionState
                }
            }
        }
    }
}
