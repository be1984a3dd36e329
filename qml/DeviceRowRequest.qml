import QtQuick
import QtQuick.Controls.Fusion
import Tervalo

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
    readonly property bool assistiveTechnologyListens: AssistiveTechnology.active

    // Deliberately not a binding: the button keeps its enabled state between
    // the moments at which the desk's session count is known.
    function updateConnectButtonState() {
        connectButton.enabled = clientConnected
                && main.activeSupportSessions < main.parallelSessions
                && !connectButton.checked
                && !hasActiveSession
    }

    // The texts reach assistive technology, as static texts named by their
    // texts, only while it listens, as Qt's Controls give their roles: an
    // accessible attachment made with every text slowed the lists' first
    // report by 30 to 65 %, screen reader or not.
    function nameTexts() {
        if (!assistiveTechnologyListens)
            return
        const texts = [serialLabel, partLabel, quorelLabel, projectLabel, osLabel,
                       grid.sessionInProgressLabel, busyIndicatorPlace.spinner ? busyIndicatorPlace.spinner.stateLabel : null]
        for (const text of texts) {
            if (text)
                nameText(text)
        }
    }

    function nameText(p_text: Text) {
        p_text.Accessible.role = Accessible.StaticText
        p_text.Accessible.name = Qt.binding(function() { return p_text.text })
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

    Component.onCompleted: nameTexts()
    onAssistiveTechnologyListensChanged: nameTexts()
    onClientConnectedChanged: updateConnectButtonState()
    onHasActiveSessionChanged: {
        if (hasActiveSession) {
            grid.sessionInProgressLabel = sessionInProgressComponent.createObject(grid)
            row.nameTexts()
        } else if (grid.sessionInProgressLabel) {
            // Gone at once, not only once the deferred deletion comes.
            grid.sessionInProgressLabel.visible = false
            grid.sessionInProgressLabel.destroy()
            grid.sessionInProgressLabel = null
        }
    }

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

    // The style's look, drawn with plain items: the style's own check box,
    // button panel and layouts weigh several times as much, times every row.
    Frame {
        id: content

        padding: 2
        implicitWidth: parent.width
        // The row's texts take this font: the row's own, which the Controls
        // settings reach, without the bold of the title.
        font.bold: false

        background: Rectangle {
            color: "transparent"
            border.color: Qt.lighter(Fusion.outline(row.palette), 1.08)
        }

        // Two columns and the control line below them, placed as a grid with a
        // spacing of 5 placed them: each line as high as its highest text, each
        // text centred in its line; the left column half the width, or as wide
        // as its widest text, the right column beside it.
        Item {
            id: grid

            readonly property real spacing: 5
            readonly property real leftColumn: Math.max(width / 2, Math.ceil(serialLabel.implicitWidth),
                                                        Math.ceil(quorelLabel.implicitWidth),
                                                        Math.ceil(osLabel.implicitWidth))
            readonly property real rightColumn: Math.round(leftColumn + spacing)
            readonly property real firstHeight: Math.ceil(Math.max(serialLabel.implicitHeight,
                                                                   partLabel.implicitHeight))
            readonly property real secondY: firstHeight + spacing
            readonly property real secondHeight: Math.ceil(Math.max(quorelLabel.implicitHeight,
                                                                    projectLabel.implicitHeight))
            readonly property real thirdY: secondY + secondHeight + spacing
            // A hidden text takes no room, as in a grid.
            readonly property real thirdHeight: Math.ceil(Math.max(osLabel.implicitHeight,
                                                                   sessionInProgressLabel ? sessionInProgressLabel.implicitHeight : 0))
            readonly property real controlsY: thirdY + thirdHeight + spacing
            readonly property real controlsHeight: Math.max(onlineCheckBox.implicitHeight,
                                                            connectButton.implicitHeight,
                                                            busyIndicatorPlace.implicitHeight)

            anchors.fill: parent
            implicitHeight: controlsY + controlsHeight

            // Text rather than Label: the same on screen and to assistive
            // technology (the palette colour, the Controls font, a static text
            // named by its text; see nameTexts()) at a fraction of the weight.
            Text {
                id: serialLabel

                objectName: "serialLabel"
                y: Math.round((grid.firstHeight - implicitHeight) / 2)
                width: grid.width / 2
                font: content.font
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Serial#: " + row.serial
            }

            Text {
                id: partLabel

                objectName: "partNumberLabel"
                x: grid.rightColumn
                y: Math.round((grid.firstHeight - implicitHeight) / 2)
                width: grid.width / 2
                font: content.font
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Part#: " + row.partNumber
            }

            Text {
                id: quorelLabel

                objectName: "quorelVersionLabel"
                y: grid.secondY + Math.round((grid.secondHeight - implicitHeight) / 2)
                font: content.font
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Quorel: " + row.quorelVersion
            }

            Text {
                id: projectLabel

                objectName: "projectVersionLabel"
                x: grid.rightColumn
                y: grid.secondY + Math.round((grid.secondHeight - implicitHeight) / 2)
                font: content.font
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "Project: " + row.projectVersion
            }

            Text {
                id: osLabel

                objectName: "osVersionLabel"
                y: grid.thirdY + Math.round((grid.thirdHeight - implicitHeight) / 2)
                font: content.font
                color: row.palette.windowText
                textFormat: Text.PlainText
                text: "OS: " + row.osVersion
            }

            // Made only while the device has a session: hidden, it is neither seen
            // nor read, and most rows never show it.
            property Text sessionInProgressLabel: null

            Component {
                id: sessionInProgressComponent

                Text {
                    objectName: "sessionInProgressLabel"
                    x: grid.rightColumn
                    y: grid.thirdY + Math.round((grid.thirdHeight - implicitHeight) / 2)
                    font: row.font
                    color: row.palette.windowText
                    textFormat: Text.PlainText
                    text: "<SESSION IN PROGRESS>"
                }
            }

            CheckBox {
                id: onlineCheckBox

                objectName: "clientOnlineCheckbox"
                width: Math.ceil(implicitWidth)
                y: grid.controlsY + Math.round((grid.controlsHeight - height) / 2)
                enabled: false
                checked: row.clientConnected
                font.bold: false
                text: "Client Online"

                contentItem: Text {
                    leftPadding: onlineCheckBox.indicator.width + onlineCheckBox.spacing
                    text: onlineCheckBox.text
                    font: onlineCheckBox.font
                    color: onlineCheckBox.palette.windowText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }

                // Only ever disabled, never pressed or focused: the style's
                // indicator in that state, its check mark drawn by two strokes.
                indicator: Rectangle {
                    readonly property color markColor: Qt.darker(onlineCheckBox.palette.text, 1.2)

                    x: onlineCheckBox.leftPadding
                    y: onlineCheckBox.topPadding + (onlineCheckBox.availableHeight - height) / 2
                    implicitWidth: 14
                    implicitHeight: 14
                    // The check box's own palette: being disabled, its colours are the disabled ones.
                    color: onlineCheckBox.palette.base
                    border.color: Qt.lighter(Fusion.outline(onlineCheckBox.palette), 1.1)

                    Rectangle {
                        x: 4.45
                        y: 6.8
                        width: 1.6
                        height: 4.4
                        rotation: -37
                        antialiasing: true
                        visible: onlineCheckBox.checked
                        color: Qt.rgba(parent.markColor.r, parent.markColor.g, parent.markColor.b, 210 / 255)
                    }

                    Rectangle {
                        x: 7.1
                        y: 1.9
                        width: 1.6
                        height: 9
                        rotation: 19
                        antialiasing: true
                        visible: onlineCheckBox.checked
                        color: Qt.rgba(parent.markColor.r, parent.markColor.g, parent.markColor.b, 210 / 255)
                    }
                }
            }

            Button {
                id: connectButton

                property ConnectToDeviceDialog connectDialog: null

                objectName: "connectButton"
                x: onlineCheckBox.width + grid.spacing
                y: grid.controlsY + Math.round((grid.controlsHeight - height) / 2)
                checkable: true
                enabled: false
                font.bold: false
                text: "Connect"

                contentItem: Text {
                    text: connectButton.text
                    font: connectButton.font
                    color: connectButton.palette.buttonText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                // The style's panel: raised with a gradient, flat while down or checked.
                background: Rectangle {
                    id: panel

                    readonly property bool sunken: connectButton.down || connectButton.checked
                    readonly property bool hot: enabled && connectButton.hovered

                    implicitWidth: 80
                    implicitHeight: 24
                    radius: 2
                    color: Fusion.buttonColor(connectButton.palette, false, sunken, hot)
                    gradient: sunken ? null : raised
                    border.color: Fusion.buttonOutline(connectButton.palette, connectButton.visualFocus,
                                                       connectButton.enabled)

                    Gradient {
                        id: raised

                        GradientStop {
                            position: 0
                            color: Fusion.gradientStart(Fusion.buttonColor(connectButton.palette, false,
                                                                           connectButton.down, panel.hot))
                        }
                        GradientStop {
                            position: 1
                            color: Fusion.gradientStop(Fusion.buttonColor(connectButton.palette, false,
                                                                          connectButton.down, panel.hot))
                        }
                    }

                    Rectangle {
                        x: 1
                        y: 1
                        width: parent.width - 2
                        height: parent.height - 2
                        radius: 2
                        color: "transparent"
                        border.color: Fusion.innerContrastLine
                    }
                }

                onCheckedChanged: {
                    if (checked) {
                        // A new session: the last one's state is forgotten, so that
                        // its end acts even when it repeats how the last one ended
                        // (a second failed start, FINISHED twice).
                        row.sessionMessage = ""
                        row.sessionState = ""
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

            // The spinner and the session's state exist only while a session runs,
            // so that the rows without one pay nothing for them. The place keeps
            // the spinner's size (28 plus the style's padding of 6 on each side),
            // so that the row does not change its height.
            Item {
                id: busyIndicatorPlace

                objectName: "sessionBusyIndicator"

                readonly property bool running: connectButton.checked
                property Item spinner: null

                x: connectButton.x + connectButton.width + grid.spacing
                y: grid.controlsY + Math.round((grid.controlsHeight - height) / 2)
                implicitWidth: 40
                implicitHeight: 40
                width: implicitWidth
                height: implicitHeight

                onRunningChanged: {
                    if (running) {
                        spinner = spinnerComponent.createObject(busyIndicatorPlace)
                        row.nameTexts()
                    } else if (spinner) {
                        spinner.visible = false
                        spinner.destroy()
                        spinner = null
                    }
                }

                Component {
                    id: spinnerComponent

                    // The spinner and, beside it, the session's state.
                    Item {
                        readonly property Text stateLabel: stateText

                        anchors.fill: parent

                        // The style's indicator turns at the display's frame rate and keeps
                        // the whole window redrawing for as long as a session lasts; a ring
                        // of dots that steps a few times a second says the same for a few
                        // frames, as the key row's indicator does.
                        BusyIndicator {
                            id: spinner

                            anchors.fill: parent
                            running: true

                            contentItem: Item {
                                id: dots

                                property int step: 0

                                implicitWidth: 28
                                implicitHeight: 28

                                Repeater {
                                    model: 8

                                    Rectangle {
                                        required property int index
                                        readonly property real angle: index * Math.PI / 4
                                        readonly property real reach: (dots.width - width) / 2

                                        width: 5
                                        height: 5
                                        radius: 2.5
                                        // The ink of the texts beside it, which reads on the list's white.
                                        color: spinner.palette.windowText
                                        x: reach + reach * Math.cos(angle)
                                        y: reach + reach * Math.sin(angle)
                                        // The dot of the current step is solid, the ones behind it fade.
                                        opacity: 1 - ((dots.step - index + 8) % 8) * 0.11
                                    }
                                }

                                Timer {
                                    interval: 200
                                    repeat: true
                                    running: spinner.visible

                                    onTriggered: dots.step = (dots.step + 1) % 8
                                }
                            }
                        }

                        Text {
                            id: stateText

                            objectName: "sessionStateLabel"
                            x: parent.width + grid.spacing
                            y: grid.controlsY + Math.round((grid.controlsHeight - height) / 2) - busyIndicatorPlace.y
                            font: content.font
                            color: row.palette.windowText
                            textFormat: Text.PlainText
                            text: "Session State: " + row.sessionState
                        }
                    }
                }
            }
        }
    }
}
