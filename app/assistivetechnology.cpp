#include "assistivetechnology.h"

#include <QCoreApplication>
#include <QQmlEngine>

AssistiveTechnology::AssistiveTechnology(QObject *p_parent)
    : QObject(p_parent)
    , m_active(QAccessible::isActive())
{
    QAccessible::installActivationObserver(this);
}

AssistiveTechnology::~AssistiveTechnology()
{
    QAccessible::removeActivationObserver(this);
}

void AssistiveTechnology::registerInQml()
{
    // One for the program, made now, so that it has heard every change by
    // the time an engine asks; the engines share it and never delete it.
    static const int type = [] {
        auto *instance = new AssistiveTechnology(QCoreApplication::instance());
        return qmlRegisterSingletonType<AssistiveTechnology>(
            "Tervalo", 1, 0, "AssistiveTechnology", [instance](QQmlEngine *, QJSEngine *) {
                QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
                return instance;
            });
    }();
    Q_UNUSED(type)
}

void AssistiveTechnology::accessibilityActiveChanged(bool p_active)
{
    if (p_active == m_active)
        return;
    m_active = p_active;
    emit activeChanged();
}
