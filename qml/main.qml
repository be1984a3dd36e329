import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Dialogs
import Qt.labs.qmlmodels

// The console's one window. The desk controller calls the functions below by
// name and listens to the signals, so their names and parameter types are
// fixed; the rows and the dialogs reach the window through the id "main".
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

    function showMessage(p_title: string, p_text: string, p_details: string) {
        messageDialog.title = p_title
        messageDialog.text = p_text
        messageDialog.detailedText = p_details
        messageDialog.open()
    }

    function setStoredSupportDeskKey(p_key: string) {
        deskID = p_key
        if (deskID !== "")
            keyTextInput.text = deskID
        else
            keyTextInput.clear()
    }

    function setDeskDetails(p_name: string, p_phoneNumber: string, p_company: string,
                            p_customerNumber: string, p_mail: string, p_parallelSessions: int,
                            p_valid: bool) {
        name = p_name
        phoneNumber = p_phoneNumber
        company = p_company
        customerNumber = p_customerNumber
        mail = p_mail
        parallelSessions = p_parallelSessions
        deskIsValid = p_valid
        if (!deskIsValid)
            clearBothLists()
    }

    function initialRequestFailed(p_text: string) {
        initialConnectFailureDialog.detailedText = p_text
        initialConnectFailureDialog.open()
    }

    function openInitialPasswordDialog() {
        enterPasswordDialog.open()
    }

    function activeSessionsUpdated(p_activeSessions: int) {
        activeSupportSessions = p_activeSessions
        deviceRows.updateConnectButtons(deviceListLayout)
        deviceRows.updateConnectButtons(deviceListLayoutPairings)
        // Set here only, so a new limit alone does not recolour the footer.
        footerActiveSessions.color = activeSupportSessions >= parallelSessions ? footerInk.atLimit : footerInk.usual
    }

    // Every refresh reports every device again, mostly unchanged: such a
    // report costs one look-up and a comparison with what the row was given.
    function addSupportRequest(p_serial: string, p_partNumber: string, p_osVersion: string,
                               p_quorelVersion: string, p_projectVersion: string, p_message: string,
                               p_clientUUID: string, p_connectionUUID: string, p_clientConnected: bool) {
        deviceRows.addOrUpdate(deviceListLayout, p_serial, p_partNumber, p_osVersion, p_quorelVersion,
                               p_projectVersion, p_message, p_clientUUID, p_connectionUUID,
                               p_clientConnected)
        deviceList.updateContentHeight()
    }

    function addPairing(p_serial: string, p_partNumber: string, p_osVersion: string,
                        p_quorelVersion: string, p_projectVersion: string,
                        p_clientUUID: string, p_connectionUUID: string, p_clientConnected: bool) {
        deviceRows.addOrUpdate(deviceListLayoutPairings, p_serial, p_partNumber, p_osVersion,
                               p_quorelVersion, p_projectVersion, "", p_clientUUID, p_connectionUUID,
                               p_clientConnected)
        deviceListPairings.updateContentHeight()
    }

    function removeSupportRequest(p_clientUUID: string) {
        deviceRows.remove(deviceListLayout, p_clientUUID)
        deviceList.updateContentHeight()
    }

    function removePairing(p_clientUUID: string) {
        deviceRows.remove(deviceListLayoutPairings, p_clientUUID)
        deviceListPairings.updateContentHeight()
    }

    function clearBothLists() {
        deviceRows.clear(deviceListLayout)
        deviceRows.clear(deviceListLayoutPairings)
        deviceList.updateContentHeight()
        deviceListPairings.updateContentHeight()
    }

    function filterRequests() {
        deviceRows.filter(deviceListLayout, requestFilter.text)
    }

    function filterPairings() {
        deviceRows.filter(deviceListLayoutPairings, pairFilter.text)
    }

    // The message goes first: a row reacts to its new state and shows that message.
    function updateSessionState(p_connectionUUID: string, p_sessionState: string, p_message: string) {
        deviceRows.updateSessionState(deviceListLayout, p_connectionUUID, p_sessionState, p_message)
        deviceRows.updateSessionState(deviceListLayoutPairings, p_connectionUUID, p_sessionState, p_message)
    }

    // Called for every listed device on every desk-session poll: two look-ups,
    // and a write only when the flag changes.
    function updateClientSessionState(p_clientUUID: string, p_hasActiveSession: bool) {
        const request = deviceListLayout.rowByClient[p_clientUUID]
        if (request && request.hasActiveSession !== p_hasActiveSession)
            request.hasActiveSession = p_hasActiveSession
        const pairing = deviceListLayoutPairings.rowByClient[p_clientUUID]
        if (pairing && pairing.hasActiveSession !== p_hasActiveSession)
            pairing.hasActiveSession = p_hasActiveSession
    }

    objectName: "Tervalo Main Window"
    title: "Tervalo"
    width: 1024
    height: 768

    onActiveFocusControlChanged: deviceRows.revealFocus(activeFocusControl)

    menuBar: MenuBar {
        Menu {
            title: "File"

            Action {
                text: "Quit"
                onTriggered: main.close()
            }
        }

        Menu {
            title: "Password"

            Action {
                text: "Enter Password"
                onTriggered: enterPasswordDialog.open()
            }

            Action {
                text: "Change Password"
                onTriggered: changePasswordDialog.open()
            }
        }
    }

    footer: ToolBar {
        id: footerBar

        RowLayout {
            anchors.fill: parent
            spacing: 50

            Label {
                objectName: "footerPairings"
                text: "Pairings: " + deviceListLayoutPairings.objectList.length
            }

            Label {
                objectName: "footerSupportRequests"
                text: "Support Requests: " + deviceListLayout.objectList.length
            }

            Label {
                id: footerActiveSessions

                objectName: "footerActiveSessions"
                text: "Active sessions: " + main.activeSupportSessions + " / " + main.parallelSessions
            }

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "infoButton"
                Layout.preferredWidth: implicitHeight
                padding: 0
                font.pixelSize: 16
                text: "🛈"

                onClicked: main.showMessage("Info", "Build Date: " + main.buildDate, "")
            }
        }
    }

    // The list bookkeeping shared by both sections. A list's rows, in the
    // order of their creation, are its column's objectList; beside it each
    // column keeps three indexes in step with it, so that a report finds its
    // row without walking the list: rowByClient (client UUID -> the one row of that
    // client), reportByClient (client UUID -> the values last given to that row:
    // serial, part number, OS, client and project version, message, connection
    // UUID, online) and rowsByConnection (connection UUID -> the rows that carry
    // it; several devices may share one, the empty one above all). Plain objects
    // without a prototype, not Map: this engine's Map searches its keys one by one.
    QtObject {
        id: deviceRows

        // Compiled once; every row is made from it in the window's context,
        // so that the row reaches "main".
        readonly property Component rowComponent: Qt.createComponent("DeviceRowRequest.qml")

        function addOrUpdate(p_column: Item, p_serial: string, p_partNumber: string,
                             p_osVersion: string, p_quorelVersion: string, p_projectVersion: string,
                             p_message: string, p_clientUUID: string, p_connectionUUID: string,
                             p_clientConnected: bool) {
            let row = p_column.rowByClient[p_clientUUID]
            if (row) {
                const given = p_column.reportByClient[p_clientUUID]
                const previousConnection = given[6]
                // Only what changed is written, in the fixed order.
                if (given[0] !== p_serial)
                    row.serial = given[0] = p_serial
                if (given[1] !== p_partNumber)
                    row.partNumber = given[1] = p_partNumber
                if (given[2] !== p_osVersion)
                    row.osVersion = given[2] = p_osVersion
                if (given[3] !== p_quorelVersion)
                    row.quorelVersion = given[3] = p_quorelVersion
                if (given[4] !== p_projectVersion)
                    row.projectVersion = given[4] = p_projectVersion
                if (given[5] !== p_message)
                    row.message = given[5] = p_message
                if (previousConnection !== p_connectionUUID) {
                    row.connectionUUID = given[6] = p_connectionUUID
                    removeFromConnection(p_column, row, previousConnection)
                    addToConnection(p_column, row, p_connectionUUID)
                }
                if (given[7] !== p_clientConnected)
                    row.clientConnected = given[7] = p_clientConnected
                return
            }

            row = rowComponent.createObject(p_column)
            row.serial = p_serial
            row.partNumber = p_partNumber
            row.osVersion = p_osVersion
            row.quorelVersion = p_quorelVersion
            row.projectVersion = p_projectVersion
            row.message = p_message
            row.clientUUID = p_clientUUID
            row.connectionUUID = p_connectionUUID
            row.clientConnected = p_clientConnected
            row.Layout.fillWidth = true
            p_column.rowByClient[p_clientUUID] = row
            p_column.reportByClient[p_clientUUID] = [p_serial, p_partNumber, p_osVersion, p_quorelVersion,
                                                     p_projectVersion, p_message, p_connectionUUID,
                                                     p_clientConnected]
            addToConnection(p_column, row, p_connectionUUID)
            // In place, not copied: the notification tells the bindings (the footer).
            p_column.objectList.push(row)
            p_column.objectListChanged()
        }

        function addToConnection(p_column: Item, p_row: Item, p_connectionUUID: string) {
            const rows = p_column.rowsByConnection[p_connectionUUID]
            if (rows)
                rows.push(p_row)
            else
                p_column.rowsByConnection[p_connectionUUID] = [p_row]
        }

        function removeFromConnection(p_column: Item, p_row: Item, p_connectionUUID: string) {
            const rows = p_column.rowsByConnection[p_connectionUUID]
            if (!rows)
                return
            const at = rows.indexOf(p_row)
            if (at >= 0)
                rows.splice(at, 1)
            if (rows.length === 0)
                delete p_column.rowsByConnection[p_connectionUUID]
        }

        // Out of every index and out of the layout at once: the row itself goes
        // only later, and neither a report nor the content height may count it
        // in between.
        function remove(p_column: Item, p_clientUUID: string) {
            const row = p_column.rowByClient[p_clientUUID]
            if (!row)
                return
            delete p_column.rowByClient[p_clientUUID]
            delete p_column.reportByClient[p_clientUUID]
            removeFromConnection(p_column, row, row.connectionUUID)
            const at = p_column.objectList.indexOf(row)
            if (at >= 0)
                p_column.objectList.splice(at, 1)
            p_column.objectListChanged()
            row.visible = false
            row.destroy()
        }

        function clear(p_column: Item) {
            for (const row of p_column.objectList)
                row.destroy()
            p_column.rowByClient = Object.create(null)
            p_column.reportByClient = Object.create(null)
            p_column.rowsByConnection = Object.create(null)
            p_column.objectList = []
        }

        function updateSessionState(p_column: Item, p_connectionUUID: string, p_sessionState: string,
                                    p_message: string) {
            const rows = p_column.rowsByConnection[p_connectionUUID]
            if (!rows)
                return
            // A copy: a row that reacts may make the controller change the list.
            for (const row of rows.slice()) {
                row.sessionMessage = p_message
                row.sessionState = p_sessionState
            }
        }

        // An offline row's button is always disabled: each change of
        // clientConnected recomputes it, and only the computation enables it.
        // So only online rows can change here.
        function updateConnectButtons(p_column: Item) {
            for (const row of p_column.objectList) {
                if (row.clientConnected)
                    row.updateConnectButtonState()
            }
        }

        // toLowerCase, not toLocaleLowerCase: the match must not depend on the locale.
        function filter(p_column: Item, p_text: string) {
            const needle = p_text.toLowerCase()
            for (const row of p_column.objectList) {
                if (p_text === "") {
                    row.visible = true
                    continue
                }
                const fields = [row.serial, row.message, row.partNumber, row.osVersion,
                                row.quorelVersion, row.projectVersion]
                row.visible = fields.some(field => field.toLowerCase().includes(needle))
            }
        }

        // A list's share of the window's height: every row, hidden ones too,
        // each taken as high as the first. A filter or a row that grows thus
        // never moves the split between the lists, nor lays out the window anew.
        function share(p_column: Item, p_emptyLabel: Item): real {
            const rows = p_column.objectList
            return rows.length > 0 ? rows.length * rows[0].height + (rows.length - 1) * p_column.spacing
                                   : p_emptyLabel.height
        }

        // What can be scrolled: the rows as the column lays them out, the
        // shown rows each as high as it is and the spacing between them. The
        // column sums them once per layout pass, and each new sum refreshes it.
        function contentHeight(p_column: Item, p_emptyLabel: Item): real {
            const rows = p_column.objectList
            p_emptyLabel.visible = rows.length === 0
            return rows.length > 0 ? p_column.implicitHeight : p_emptyLabel.height
        }

        // Tab reaches the controls of rows scrolled out of view; whatever takes
        // the keyboard focus there is brought into view, so that Space never
        // acts on a device the agent cannot see. The mouse gives focus only to
        // what it can see, and scrolling under it would lose its click.
        function revealFocus(p_control: Control) {
            if (!p_control || !p_control.visualFocus)
                return
            let row = p_control.parent
            while (row && row.parent !== deviceListLayout && row.parent !== deviceListLayoutPairings)
                row = row.parent
            if (!row)
                return
            const view = row.parent === deviceListLayout ? deviceList : deviceListPairings
            // The whole row if the list has room for it, else the control.
            if (row.height <= view.availableHeight) {
                scrollIntoView(view.contentItem, row.y, row.y + row.height)
            } else {
                const top = p_control.mapToItem(row.parent, 0, 0).y
                scrollIntoView(view.contentItem, top, top + p_control.height)
            }
        }

        // The column lies at the top of the content, so its coordinates are the content's.
        function scrollIntoView(p_view: Flickable, p_top: real, p_bottom: real) {
            let y = p_view.contentY
            if (p_bottom > y + p_view.height)
                y = p_bottom - p_view.height
            if (p_top < y)
                y = p_top
            p_view.contentY = Math.max(0, Math.min(y, p_view.contentHeight - p_view.height))
        }
    }

    // The lists are drawn on white whatever the palette. Their texts keep the
    // palette's colour where it reads on white at 4.5:1 (WCAG's bound for text),
    // so a light palette looks as it always did; the light texts of a dark
    // palette take a dark ink. Texts drawn disabled keep the palette's dimmed
    // colour while the palette is a light one (inactive controls are exempt
    // from that bound); a dark palette's get a grey that still reads at 4.5:1.
    QtObject {
        id: listInk

        readonly property bool paletteReadsOnWhite: readsOnWhite(main.palette.active.windowText)
        readonly property color active: ink(main.palette.active.windowText)
        readonly property color inactive: ink(main.palette.inactive.windowText)
        readonly property color disabled: readsOnWhite(main.palette.disabled.windowText) || paletteReadsOnWhite
                                          ? main.palette.disabled.windowText : "#767676"

        function readsOnWhite(p_colour: color): bool {
            return contrast.ratio(p_colour, "white") >= 4.5
        }

        function ink(p_colour: color): color {
            return readsOnWhite(p_colour) ? p_colour : "black"
        }
    }

    // The footer's count of active sessions stays black, and red at the limit,
    // wherever that reads on the bar (4.5:1 for black, WCAG's bound for text;
    // 3:1 for red, what it has on the light palette's bar). Elsewhere the count
    // takes the palette's text colour, and the limit a red drawn towards that
    // colour until it reads at 4.5:1, so that the limit still stands apart.
    // Both colours are bound, worked out again only when the palette changes.
    QtObject {
        id: footerInk

        readonly property color usual: readsOnBar("black", 4.5) ? "black" : legible(footerBar.palette.windowText)
        readonly property color atLimit: readsOnBar("red", 3) ? "red" : reddish()

        function reddish(): color {
            for (let step = 1; step < 10; ++step) {
                const tinted = Qt.tint("red", Qt.rgba(usual.r, usual.g, usual.b, step / 10))
                if (readsOnBar(tinted, 4.5))
                    return tinted
            }
            return usual
        }

        // The palette's colour, or whichever of black and white reads better
        // where it does not (one of them always reads at 4.5:1).
        function legible(p_colour: color): color {
            if (readsOnBar(p_colour, 4.5))
                return p_colour
            return worstContrast("black") >= worstContrast("white") ? Qt.color("black") : Qt.color("white")
        }

        function readsOnBar(p_colour: color, p_bound: real): bool {
            return worstContrast(p_colour) >= p_bound
        }

        // Against both ends of the bar: Fusion draws it as a gradient from
        // the window colour lightened by 4 % down to the window colour.
        function worstContrast(p_colour: color): real {
            const window = footerBar.palette.window
            return Math.min(contrast.ratio(p_colour, window), contrast.ratio(p_colour, Qt.lighter(window, 1.04)))
        }
    }

    // WCAG's contrast between a colour, as drawn over a background, and that background.
    QtObject {
        id: contrast

        function ratio(p_colour: color, p_background: color): real {
            const background = Qt.color(p_background)
            const over = luminance(p_colour, background)
            const under = luminance(background, Qt.color("white"))
            return (Math.max(over, under) + 0.05) / (Math.min(over, under) + 0.05)
        }

        // The relative luminance of a colour blended over an opaque background.
        function luminance(p_colour: color, p_background: color): real {
            const c = Qt.color(p_colour)
            return 0.2126 * linear(c.r, c.a, p_background.r) + 0.7152 * linear(c.g, c.a, p_background.g)
                    + 0.0722 * linear(c.b, c.a, p_background.b)
        }

        // One sRGB channel, blended over the background's, as linear light.
        function linear(p_channel: real, p_alpha: real, p_under: real): real {
            const c = p_alpha * p_channel + (1 - p_alpha) * p_under
            return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4)
        }
    }

    GenericMessageDialog {
        id: messageDialog

        objectName: "messageDialog"
        text: ""
        standardButtons: Dialog.Ok

        onAccepted: {
            text = ""
            title = ""
            detailedText = ""
        }
    }

    GenericMessageDialog {
        id: initialConnectFailureDialog

        objectName: "initialConnectFailureDialog"
        title: "Initial connection failed"
        text: "Failed to connect to server. Is the entered key correct? Try again with same key?"
        standardButtons: Dialog.Yes | Dialog.No

        onAccepted: {
            main.supportDeskKeyChanged(main.deskID)
            deskValidCheckbox.visible = true
            connectBusyIndicator.visible = true
        }
        onRejected: {
            main.deskIsValid = false
            deskValidCheckbox.visible = false
            connectBusyIndicator.visible = false
        }
    }

    EnterPasswordDialog {
        id: enterPasswordDialog

        objectName: "enterPasswordDialog"

        onAccepted: {
            main.passwordEntered(password)
            password = ""
        }
        onRejected: password = ""
    }

    ChangePasswordDialog {
        id: changePasswordDialog

        objectName: "changePasswordDialog"

        onAccepted: {
            main.passwordChangeRequest(oldPassword, newPassword)
            main.clearBothLists()
            oldPassword = ""
            newPassword = ""
            newPasswordRepeat = ""
        }
        onRejected: {
            oldPassword = ""
            newPassword = ""
            newPasswordRepeat = ""
        }
    }

    Frame {
        anchors.fill: parent

        ColumnLayout {
            anchors.fill: parent
            spacing: 5

            // In an item of its own, not laid out by the column directly: a layout
            // inside another is arranged again only when its own size changes, so
            // a desk name that changed with the window's width kept its old room.
            Item {
                Layout.fillWidth: true
                implicitHeight: keyRow.implicitHeight

                RowLayout {
                    id: keyRow

                    anchors.fill: parent
                    spacing: 10

                    Label {
                        text: "Tervalo Key:"
                    }

                    TextField {
                        id: keyTextInput

                        objectName: "keyTextInput"
                        Layout.fillWidth: true
                        horizontalAlignment: TextInput.AlignHCenter
                        font.bold: true
                        placeholderText: "<Enter Support Deks Key and press Enter>"
                        placeholderTextColor: "gray"

                        onEditingFinished: {
                            main.supportDeskKeyChanged(text)
                            deskValidCheckbox.visible = true
                            connectBusyIndicator.visible = true
                        }
                    }

                    Button {
                        id: deskName

                        objectName: "deskName"
                        // A long name is elided within a third of the window, so that the
                        // key field and the check box keep their room; short names are whole.
                        Layout.maximumWidth: Math.round(main.width / 3)
                        // A button's text makes "&x" its Alt+x shortcut; the desk's name is
                        // the service's, so each "&" is doubled, and shown and named as it is.
                        text: main.name.replace(/&/g, "&&")
                        Accessible.name: main.name
                        // The style's content item reads the desk name as markup. A Text,
                        // not a Label: the button is the name's one node for a screen reader.
                        contentItem: Text {
                            text: main.name
                            textFormat: Text.PlainText
                            font: deskName.font
                            color: deskName.palette.buttonText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }

                        onClicked: main.showMessage("Desk Details",
                                                    "Key: \t" + main.deskID + "\n"
                                                    + "Name: \t" + main.name + "\n"
                                                    + "Phone: \t" + main.phoneNumber + "\n"
                                                    + "Company: \t" + main.company + "\n"
                                                    + "Mail: \t" + main.mail + "\n"
                                                    + "Max. parallel sessions: \t" + main.parallelSessions + "\n",
                                                    "")
                    }

                    CheckBox {
                        id: deskValidCheckbox

                        objectName: "deskValidCheckbox"
                        enabled: false
                        checked: main.deskIsValid
                        text: main.deskIsValid ? "(validated)"
                                               : keyTextInput.text !== "" ? "(connecting...)" : ""
                    }

                    BusyIndicator {
                        id: connectBusyIndicator

                        objectName: "connectBusyIndicator"
                        running: !main.deskIsValid && keyTextInput.text !== ""

                        // The style's indicator turns at the display's frame rate and keeps the
                        // whole window redrawing for as long as a lookup takes; a ring of dots
                        // that steps a few times a second says the same for a few frames.
                        contentItem: Item {
                            id: connectSpinner

                            property int step: 0

                            implicitWidth: 28
                            implicitHeight: 28
                            // Stopped, it keeps its room in the row, as the style's indicator does.
                            opacity: connectBusyIndicator.running ? 1 : 0

                            Behavior on opacity {
                                OpacityAnimator {
                                    duration: 250
                                }
                            }

                            Repeater {
                                model: 8

                                Rectangle {
                                    required property int index
                                    readonly property real angle: index * Math.PI / 4
                                    readonly property real reach: (connectSpinner.width - width) / 2

                                    width: 5
                                    height: 5
                                    radius: 2.5
                                    color: connectBusyIndicator.palette.text
                                    x: reach + reach * Math.cos(angle)
                                    y: reach + reach * Math.sin(angle)
                                    // The dot of the current step is solid, the ones behind it fade.
                                    opacity: 1 - ((connectSpinner.step - index + 8) % 8) * 0.11
                                }
                            }

                            Timer {
                                interval: 200
                                repeat: true
                                running: connectBusyIndicator.running && connectBusyIndicator.visible

                                onTriggered: connectSpinner.step = (connectSpinner.step + 1) % 8
                            }
                        }
                    }
                }
            }

            Item {
                Layout.preferredHeight: 5
            }

            // Filled too: a border alone does not draw on a rectangle 1 pixel high.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: "black"
                border.color: "black"
                border.width: 1
            }

            Item {
                Layout.preferredHeight: 5
            }

            RowLayout {
                Layout.fillWidth: true
                enabled: main.deskIsValid

                Label {
                    text: "Support Requests:"
                }

                Item {
                    Layout.fillWidth: true
                }

                Label {
                    text: "Filter:"
                }

                TextField {
                    id: requestFilter

                    objectName: "requestFilter"
                    Layout.preferredWidth: 200

                    onTextChanged: main.filterRequests()
                }

                CheckBox {
                    id: requestAutoRefreshCheckbox

                    objectName: "requestAutoRefreshCheckbox"
                    checked: true
                    text: "Auto Refresh"

                    Timer {
                        id: requestAutoRefreshTimer

                        objectName: "requestAutoRefreshTimer"
                        interval: 2000
                        repeat: true
                        running: requestAutoRefreshCheckbox.checked

                        onTriggered: {
                            if (main.deskIsValid)
                                main.updateClients()
                        }
                    }
                }

                Button {
                    objectName: "requestRefreshButton"
                    Layout.alignment: Qt.AlignRight
                    text: "Refresh"

                    onClicked: main.updateClients()
                }
            }

            ScrollView {
                id: deviceList

                // Bound to the rows, so that a report that changes none costs nothing here.
                readonly property real share: deviceRows.share(deviceListLayout, labelNoSupportRequests)

                function updateContentHeight() {
                    contentHeight = deviceRows.contentHeight(deviceListLayout, labelNoSupportRequests)
                }

                objectName: "deviceList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The style's own rule, with the share in place of the content height.
                implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                         share + topPadding + bottomPadding)
                enabled: main.deskIsValid
                padding: 5
                clip: true
                contentWidth: availableWidth
                // Reaches every text of the list: the rows, their check boxes, the empty-list label.
                palette.active.windowText: listInk.active
                palette.inactive.windowText: listInk.inactive
                palette.disabled.windowText: listInk.disabled
                background: Rectangle {
                    color: "white"
                    border.color: "black"
                    border.width: 1
                }

                Component.onCompleted: updateContentHeight()

                Label {
                    id: labelNoSupportRequests

                    objectName: "labelNoSupportRequests"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    enabled: false
                    text: "<NO ACTIVE SUPPORT REQUESTS>"
                }

                ColumnLayout {
                    id: deviceListLayout

                    property var objectList: []
                    property var rowByClient: Object.create(null)
                    property var reportByClient: Object.create(null)
                    property var rowsByConnection: Object.create(null)

                    objectName: "deviceListLayout"
                    width: deviceList.width - 2 * 5

                    onImplicitHeightChanged: deviceList.updateContentHeight()
                }
            }

            Item {
                Layout.preferredHeight: 5
            }

            // Filled too: a border alone does not draw on a rectangle 1 pixel high.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: "black"
                border.color: "black"
                border.width: 1
            }

            Item {
                Layout.preferredHeight: 5
            }

            RowLayout {
                Layout.fillWidth: true
                enabled: main.deskIsValid

                Label {
                    text: "Devices paired with this desk:"
                }

                Item {
                    Layout.fillWidth: true
                }

                Label {
                    text: "Filter:"
                }

                TextField {
                    id: pairFilter

                    objectName: "pairFilter"
                    Layout.preferredWidth: 200

                    onTextChanged: main.filterPairings()
                }

                CheckBox {
                    id: pairAutoRefreshCheckbox

                    objectName: "pairAutoRefreshCheckbox"
                    checked: true
                    text: "Auto Refresh"

                    Timer {
                        id: pairAutoRefreshTimer

                        objectName: "pairAutoRefreshTimer"
                        interval: 2000
                        repeat: true
                        running: pairAutoRefreshCheckbox.checked

                        onTriggered: {
                            if (main.deskIsValid)
                                main.updatePairings()
                        }
                    }
                }

                Button {
                    objectName: "pairRefreshButton"
                    Layout.alignment: Qt.AlignRight
                    text: "Refresh"

                    onClicked: main.updatePairings()
                }
            }

            ScrollView {
                id: deviceListPairings

                // Bound to the rows, so that a report that changes none costs nothing here.
                readonly property real share: deviceRows.share(deviceListLayoutPairings, labelNoPairing)

                function updateContentHeight() {
                    contentHeight = deviceRows.contentHeight(deviceListLayoutPairings, labelNoPairing)
                }

                objectName: "deviceListPairings"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The style's own rule, with the share in place of the content height.
                implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                         share + topPadding + bottomPadding)
                enabled: main.deskIsValid
                padding: 5
                clip: true
                contentWidth: availableWidth
                // Reaches every text of the list: the rows, their check boxes, the empty-list label.
                palette.active.windowText: listInk.active
                palette.inactive.windowText: listInk.inactive
                palette.disabled.windowText: listInk.disabled
                background: Rectangle {
                    color: "white"
                    border.color: "black"
                    border.width: 1
                }

                Component.onCompleted: updateContentHeight()

                Label {
                    id: labelNoPairing

                    objectName: "labelNoPairing"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    enabled: false
                    text: "<NO PAIRED DEVICES>"
                }

                ColumnLayout {
                    id: deviceListLayoutPairings

                    property var objectList: []
                    property var rowByClient: Object.create(null)
                    property var reportByClient: Object.create(null)
                    property var rowsByConnection: Object.create(null)

                    objectName: "deviceListLayoutPairings"
                    width: deviceListPairings.width - 2 * 5

                    onImplicitHeightChanged: deviceListPairings.updateContentHeight()
                }
            }

            Item {
                Layout.fillHeight: true
            }
        }
    }
}
