#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

namespace doveraz {

// Widgets side by side from the leading edge, each at its own width (never
// squeezed: a row wider than its widget is for a scroll area to scroll),
// centred in the row's height. An item is placed again only when its place
// changes, so a row of hundreds that grows by a few dozen at a time sets the
// geometry of the new ones and of those after them, not of the whole row;
// and a row laid out at its widget's old width, before a scroll area gives it
// the new one, puts nothing in a place it must then leave.
class ChipRowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit ChipRowLayout(QWidget *parent = nullptr);
    ~ChipRowLayout() override;

    // Puts widget at index (at the end for a negative one or one past the end).
    void insertWidget(int index, QWidget *widget);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Item
    {
        QLayoutItem *item;
        // Where it was last put and where that left its widget: it is put
        // again when either differs.
        QRect given;
        QRect placed;
    };

    QList<Item> m_items;
};

} // namespace doveraz
