import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for the old password and the new one twice; Ok is offered only while
// all three are filled and the two new ones match exactly.
Dialog {
    id: dialog

    property alias oldPassword: oldPasswordField.text
    property alias newPassword: newPasswordField.text
    property alias newPasswordRepeat: newPasswordRepeatField.text

    function contentIsValid(): bool {
        return oldPassword !== "" && newPassword !== "" && newPasswordRepeat !== ""
            && newPassword === newPasswordRepeat
    }

    title: "Change Password"
    modal: true
    padding: 2
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: main.width / 2
    implicitHeight: contentFrame.implicitHeight + 50
    standardButtons: contentIsValid() ? Dialog.Ok | Dialog.Cancel : Dialog.Cancel

    onOpened: oldPasswordField.forceActiveFocus()

    Frame {
        id: contentFrame

        anchors.fill: parent
        implicitHeight: contentColumn.implicitHeight + 50

        ColumnLayout {
            id: contentColumn

            anchors.fill: parent

            Label {
                Layout.fillWidth: true
                text: "Change password for this support desk. Enter old password and then the new password two times (need to match). The new password will be used for all instances using the same support desk key!"
                wrapMode: Label.WordWrap
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                columns: 2

                Label {
                    text: "Old Password:"
                }

                TextField {
                    id: oldPasswordField

                    objectName: "oldPasswordField"
                    Layout.fillWidth: true
                    focus: true
                    echoMode: TextInput.Password
                }

                Label {
                    text: "New Password:"
                }

                TextField {
                    id: newPasswordField

                    objectName: "newPasswordField"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                }

                Label {
                    text: "New Password (repeat):"
                }

                TextField {
                    id: newPasswordRepeatField

                    objectName: "newPasswordRepeatField"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                }
            }
        }
    }
}
