import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A message to the agent: a text and, when there are any, technical details.
Dialog {
    id: dialog

    property string text: ""
    property string detailedText: ""

    modal: true
    padding: 2
    focus: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: main.width / 2
    implicitHeight: contentFrame.implicitHeight + 50
    standardButtons: Dialog.Ok

    // Titles, texts and details come from the service: never read them as
    // markup. The title shows in the style's own header label.
    Binding {
        target: dialog.header
        property: "textFormat"
        value: Text.PlainText
    }

    Frame {
        id: contentFrame

        anchors.fill: parent
        implicitHeight: contentColumn.implicitHeight + 50

        ColumnLayout {
            id: contentColumn

            anchors.fill: parent

            Label {
                objectName: "messageText"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: dialog.text
                textFormat: Text.PlainText
                wrapMode: Label.Wrap
            }

            Label {
                objectName: "messageDetails"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: dialog.detailedText !== ""
                text: "Details: \n" + dialog.detailedText
                textFormat: Text.PlainText
                wrapMode: Label.Wrap
            }
        }
    }
}
