#pragma once

#include <QColor>
#include <QFrame>

namespace doveraz {

// A container that paints a rounded rectangle of one colour behind its
// children. Painted, not style-sheeted: a style sheet on a widget restyles
// its whole subtree whenever it is made or reparented, which a list that
// builds its rows as they scroll into view pays for on every row.
class RoundedPanel : public QFrame
{
    Q_OBJECT

public:
    RoundedPanel(const QColor &fill, qreal cornerRadius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    qreal m_cornerRadius;
};

} // namespace doveraz
