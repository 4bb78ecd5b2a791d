#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

#include <functional>

namespace doveraz {

// A layout that keeps, for each item, where it last put it: an item is put
// again only when its place changes, so a list that grows by a batch at a
// time sets the geometry of the new widgets and of those after them, not of
// all that were there; and a list laid out at its widget's old size, before
// a scroll area gives it the new one, puts nothing in a place it must then
// leave. Subclasses decide the places.
class PlacingLayout : public QLayout
{
    Q_OBJECT

public:
    explicit PlacingLayout(QWidget *parent = nullptr);
    ~PlacingLayout() override;

    // Puts widget at index (at the end for a negative one or one past the end).
    void insertWidget(int index, QWidget *widget);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }

protected:
    struct Item
    {
        QLayoutItem *item;
        // Where it was last put and where that left its widget: it is put
        // again when either differs.
        QRect given;
        QRect placed;
    };

    // The items shown, one after another along the orientation, each of its
    // size: summed along it with the spacing between, the largest across,
    // the margins around.
    QSize lineSize(Qt::Orientation along, const std::function<QSize(const QLayoutItem *)> &size) const;
    // Gives entry this place unless it has it already.
    static void place(Item &entry, const QRect &given);

    QList<Item> m_items;
};

} // namespace doveraz
