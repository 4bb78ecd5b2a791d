#pragma once

#include <QLayout>
#include <QList>

namespace doveraz {

// A row of widgets from the left, like a QHBoxLayout with a stretch at its
// end, whose widgets move to their new places on the views' usual spring when
// the row changes: a widget taken out leaves a gap that closes smoothly
// instead of at once, and one put in pushes the others aside. Only the
// layout after animateNextLayout() moves; any other (a resize, a font
// change) places at once. A widget's geometry moves through a "geometry"
// animation of ViewAnimation, which tests can step.
class SpringRowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit SpringRowLayout(QWidget *parent = nullptr);
    ~SpringRowLayout() override;

    // The next layout moves the widgets that were already placed; widgets
    // placed for the first time go straight to their places.
    void animateNextLayout() { m_animateNext = true; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    QSize extent(bool minimum) const;

    QList<QLayoutItem *> m_items;
    bool m_animateNext = false;
};

} // namespace doveraz
