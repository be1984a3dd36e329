#pragma once

#include <QAccessible>
#include <QObject>

// Whether assistive technology (a screen reader) is listening, for QML as the
// singleton `AssistiveTechnology` of `import Tervalo`. The device rows name
// their texts only while it is, as Qt's Controls set their roles: an
// accessible attachment on every text of every row costs the lists even
// when nobody reads them.
class AssistiveTechnology : public QObject, public QAccessible::ActivationObserver
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    explicit AssistiveTechnology(QObject *p_parent = nullptr);
    ~AssistiveTechnology() override;

    // Makes the singleton known to every QML engine made from now on; call it
    // once the application exists and before loading qrc:/qml/main.qml.
    // Calls after the first change nothing.
    static void registerInQml();

    bool isActive() const { return m_active; }

signals:
    void activeChanged();

private:
    void accessibilityActiveChanged(bool p_active) override;

    bool m_active = false;
};
