import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for the desk password; Ok is offered only once something was typed.
Dialog {
    id: dialog

    property alias password: passwordField.text

    title: "Enter Password"
    modal: true
    padding: 2
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: main.width / 2
    implicitHeight: contentFrame.implicitHeight + 50
    standardButtons: passwordField.text.length > 0 ? Dialog.Ok | Dialog.Cancel : Dialog.Cancel

    onOpened: passwordField.forceActiveFocus()

    Frame {
        id: contentFrame

        anchors.fill: parent
        implicitHeight: contentColumn.implicitHeight + 50

        ColumnLayout {
            id: contentColumn

            anchors.fill: parent

            Label {
                Layout.fillWidth: true
                text: "Enter password for this support desk:"
            }

            TextField {
                id: passwordField

                objectName: "passwordField"
                Layout.fillWidth: true
                focus: true
                echoMode: TextInput.Password

                onAccepted: {
                    if (text.length > 0)
                        dialog.accept()
                }
            }
        }
    }
}
