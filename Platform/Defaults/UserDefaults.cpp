#include "Platform/Defaults/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <QSettings>
#include <QThread>

#include <limits>
#include <optional>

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

namespace {

// An environment variable "DOVERAZ_SETTING_<key>" overrides that key for the
// process: reads answer its value instead of the file's, and a write still
// goes to the file only. scripts/run points one run at a local backend this
// way without touching the user's file.
std::optional<QString> environmentOverride(const QString &key)
{
    const QByteArray name = "DOVERAZ_SETTING_" + key.toUtf8();
    if (!qEnvironmentVariableIsSet(name.constData()))
        return std::nullopt;
    return qEnvironmentVariable(name.constData());
}

} // namespace

bool UserDefaults::contains(const QString &key) const
{
    return environmentOverride(key).has_value() || QSettings().contains(key);
}

namespace {

// A stored value as a number. Values come back from the file as text ("true",
// "2.25"), so each read goes through the text and answers the same before and
// after a restart.
std::optional<double> numberFrom(const QVariant &stored)
{
    if (!stored.isValid())
        return std::nullopt;
    const QString text = stored.toString();
    if (text == QLatin1String("true"))
        return 1.0;
    if (text == QLatin1String("false"))
        return 0.0;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

bool UserDefaults::boolValue(const QString &key, bool defaultValue) const
{
    const std::optional<double> number = numberFrom(value(key));
    return number ? *number != 0 : defaultValue;
}

int UserDefaults::intValue(const QString &key, int defaultValue) const
{
    const std::optional<double> number = numberFrom(value(key));
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return defaultValue;
    return int(*number);
}

double UserDefaults::doubleValue(const QString &key, double defaultValue) const
{
    return numberFrom(value(key)).value_or(defaultValue);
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
    if (std::optional<QString> overridden = environmentOverride(key))
        return *overridden;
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
