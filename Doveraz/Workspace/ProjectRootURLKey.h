#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

class QWidget;

namespace doveraz {

// The view-environment value holding the root folder of the project that the
// workspace has open (none until it opens one). The workspace window publishes
// one holder on itself and sets its value whenever it opens a folder; views
// below it read the value and follow valueChanged.
class ProjectRootURLKey : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *environmentKey = "projectRootURL";

    // The holder on scope, made on first call; it lives with scope.
    static ProjectRootURLKey *publish(QWidget *scope);
    // The holder of the nearest scope above widget; null when none publishes one.
    static ProjectRootURLKey *find(const QWidget *widget);
    // The value seen from widget: none when nothing publishes one.
    static std::optional<QUrl> value(const QWidget *widget);

    std::optional<QUrl> value() const { return m_value; }
    void setValue(const std::optional<QUrl> &value);

signals:
    void valueChanged();

private:
    explicit ProjectRootURLKey(QObject *parent);

    std::optional<QUrl> m_value;
};

} // namespace doveraz
