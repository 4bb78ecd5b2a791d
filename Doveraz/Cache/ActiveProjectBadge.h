#pragma once

#include <QFrame>

namespace doveraz {

// The mark of the project that is open in the workspace.
class ActiveProjectBadge : public QFrame
{
    Q_OBJECT

public:
    explicit ActiveProjectBadge(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace doveraz
