import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for the message that goes with a connection request; every opening
// starts empty, and an empty message is a valid answer.
Dialog {
    id: dialog

    property alias message: messageField.text

    title: "Enter Connection Request Message"
    modal: true
    padding: 2
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Ok | Dialog.Cancel

    onAboutToShow: message = ""
    onOpened: messageField.forceActiveFocus()

    Frame {
        anchors.fill: parent

        GridLayout {
            anchors.fill: parent
            columns: 2

            Label {
                text: "Message:"
            }

            TextField {
                id: messageField

                objectName: "messageField"
                Layout.preferredWidth: 300
                focus: true

                onAccepted: dialog.accept()
            }
        }
    }
}
