/*
 * Builds the scroll area, its content widget and the column layout, and returns plain pointers to
 * them; the area owns the other two through Qt's parents.
 */
#include "Platform/UI/ScrollColumn.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace doveraz {

ScrollColumn verticalScrollColumn(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(area);
    auto *column = new QVBoxLayout(content);
    area->setWidget(content);
    return {area, content, column};
}

} // namespace doveraz
