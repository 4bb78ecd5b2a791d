#pragma once

#include <QObject>

class QWidget;

namespace doveraz {

// Values a view hands down to its descendants without passing them through
// every constructor (the window's AuthenticationManager, the model context).
// A value set on a widget is seen by that widget and every widget below it;
// the nearest one wins. The environment does not own its values.
class ViewEnvironment
{
public:
    // The persistent store's ModelContext, set on a window's root view.
    static constexpr const char *modelContextKey = "modelContext";

    static void setValue(QWidget *widget, const char *key, QObject *value);
    // The value of key on widget or its nearest ancestor that has one; null when none.
    static QObject *value(const QWidget *widget, const char *key);

    template<typename T>
    static T *value(const QWidget *widget, const char *key)
    {
        return qobject_cast<T *>(value(widget, key));
    }
};

} // namespace doveraz
