#pragma once

#include "Platform/UI/PlacingLayout.h"

namespace doveraz {

// Widgets one below the other from the top, each as wide as the column and
// as tall as it asks at that width (its height for the width, else its size
// hint), never stretched: the space below the last is left empty. An item is
// placed again only when its place changes (see PlacingLayout), so a column
// of hundreds that grows by a batch at its end sets the geometry of the new
// ones only. The column's height for a width is summed once per width until
// an item changes, from each item's own remembered height for it; a box
// layout asked the same question by the scroll area, the widget and itself
// walked every item's layout again for each.
class ColumnLayout : public PlacingLayout
{
    Q_OBJECT

public:
    explicit ColumnLayout(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

private:
    // The height item takes at the column's inner width.
    static int itemHeight(QLayoutItem *item, int width);
    // The items' heights at the inner width, spacing included, without margins.
    int itemsHeight(int width) const;

    mutable int m_heightWidth = -1;
    mutable int m_height = 0;
    mutable int m_hasHeightForWidth = -1;
};

} // namespace doveraz
