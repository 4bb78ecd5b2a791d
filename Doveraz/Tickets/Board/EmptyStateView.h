#pragma once

#include <QString>
#include <QWidget>

namespace doveraz {

// The placeholder of an empty column: a tray symbol and the hint.
class EmptyStateView : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyStateView(const QString &hint, QWidget *parent = nullptr);
};

} // namespace doveraz
