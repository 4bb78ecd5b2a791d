#pragma once

#include <QString>
#include <QWidget>

namespace doveraz {

// A person on a card: avatar, name and role, widening to the space offered.
class PersonPill : public QWidget
{
    Q_OBJECT

public:
    PersonPill(const QString &name, const QString &role, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace doveraz
