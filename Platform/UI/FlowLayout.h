#pragma once

#include <QLayout>
#include <QList>

namespace doveraz {

// Widgets from the leading edge, side by side while they fit and on the next
// line when they do not, each at its own width (one wider than the line gets
// the line), centred in the height of its line: a row of short texts that is
// shown whole however narrow its column, where a box layout would cut them.
// A widget that holds a flow of its own wraps inside it when it alone is
// wider than the line.
class FlowLayout : public QLayout
{
    Q_OBJECT

public:
    FlowLayout(int horizontalSpacing, int lineSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays the items out within rect (placing them when apply) and returns
    // the height they take.
    int place(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_lineSpacing;
};

} // namespace doveraz
