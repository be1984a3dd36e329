import QtQuick
import QtQuick.Controls

Item {}
