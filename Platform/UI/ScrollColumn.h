#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace doveraz {

// A frameless area that scrolls one column of widgets vertically: the
// content widget is as wide as the area, so nothing scrolls sideways. Fill
// column; the content is already in the area.
struct ScrollColumn
{
    QScrollArea *area;
    QWidget *content;
    QVBoxLayout *column;
};

ScrollColumn verticalScrollColumn(QWidget *parent);

} // namespace doveraz
