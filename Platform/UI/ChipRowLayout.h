#pragma once

#include "Platform/UI/PlacingLayout.h"

namespace doveraz {

// Widgets side by side from the leading edge, each at its own width (never
// squeezed: a row wider than its widget is for a scroll area to scroll),
// centred in the row's height. An item is placed again only when its place
// changes (see PlacingLayout), so a row of hundreds that grows by a few dozen
// at a time sets the geometry of the new ones and of those after them.
class ChipRowLayout : public PlacingLayout
{
    Q_OBJECT

public:
    explicit ChipRowLayout(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
};

} // namespace doveraz
