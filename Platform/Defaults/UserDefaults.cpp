#include "Platform/Defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include <limits>

namespace doveraz {

UserDefaults &UserDefaults::standard()
{
    static UserDefaults *instance = [] {
        auto *defaults = new UserDefaults;
        // Receivers on the GUI thread compare against this affinity; a worker
        // thread that asked first may be gone long before the process ends.
        if (QCoreApplication::instance())
            defaults->moveToThread(QCoreApplication::instance()->thread());
        return defaults;
    }();
    return *instance;
}

UserDefaults::UserDefaults() = default;

bool UserDefaults::contains(const QString &key) const
{
    return QSettings().contains(key);
}

bool UserDefaults::boolValue(const QString &key, bool defaultValue) const
{
    const QVariant stored = value(key);
    if (!stored.isValid())
        return defaultValue;
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // Read back from the file, a bool is the text "true" or "false".
    const QString text = stored.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? number != 0 : defaultValue;
}

int UserDefaults::intValue(const QString &key, int defaultValue) const
{
    // Through double, so 2.25 reads as 2 both before and after it went
    // through the file (which gives it back as the text "2.25").
    const QVariant stored = value(key);
    bool ok = false;
    const double number = stored.toDouble(&ok);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return defaultValue;
    return int(number);
}

double UserDefaults::doubleValue(const QString &key, double defaultValue) const
{
    const QVariant stored = value(key);
    bool ok = false;
    const double number = stored.toDouble(&ok);
    return ok ? number : defaultValue;
}

QString UserDefaults::stringValue(const QString &key, const QString &defaultValue) const
{
    const QVariant stored = value(key);
    if (!stored.isValid() || !stored.canConvert<QString>())
        return defaultValue;
    return stored.toString();
}

QVariant UserDefaults::value(const QString &key) const
{
    return QSettings().value(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        QSettings settings;
        settings.setValue(key, value);
    }
    emit changed(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QSettings settings;
        if (!settings.contains(key))
            return;
        settings.remove(key);
    }
    emit changed(key);
}

} // namespace doveraz
