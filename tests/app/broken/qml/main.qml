import QtQuick

// Fails to compile, so the engine makes no root object.
Item {
    NoSuchType {}
}
