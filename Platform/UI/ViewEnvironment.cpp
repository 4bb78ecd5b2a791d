/*
 * Keeps each value as a dynamic property on its widget and finds it by climbing the parent chain.
 */
#include "Platform/UI/ViewEnvironment.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace doveraz {

namespace {

QByteArray propertyName(const char *key)
{
    return QByteArrayLiteral("_doveraz_environment_") + key;
}

} // namespace

void ViewEnvironment::setValue(QWidget *widget, const char *key, QObject *value)
{
    // QPointer doesn't own the object and reads as null once it is destroyed.
    widget->setProperty(propertyName(key).constData(), QVariant::fromValue(QPointer<QObject>(value)));
}

QObject *ViewEnvironment::value(const QWidget *widget, const char *key)
{
    const QByteArray name = propertyName(key);
    for (const QWidget *current = widget; current; current = current->parentWidget()) {
        const QVariant stored = current->property(name.constData());
        // A stored null still counts as valid, so it ends the climb and hides an ancestor's value.
        if (stored.isValid())
            return stored.value<QPointer<QObject>>().data();
    }
    return nullptr;
}

} // namespace doveraz
