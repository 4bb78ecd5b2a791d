#include "Platform/UI/Divider.h"

namespace doveraz {

namespace {

// The colour comes from the foreground role, not a style sheet: a style
// sheet would restyle the line each time it is reparented.
QFrame *divider(QFrame::Shape shape, QFrame::Shadow shadow, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(shadow);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

QFrame *horizontalDivider(QWidget *parent, QFrame::Shadow shadow)
{
    return divider(QFrame::HLine, shadow, parent);
}

QFrame *verticalDivider(QWidget *parent, QFrame::Shadow shadow)
{
    return divider(QFrame::VLine, shadow, parent);
}

} // namespace doveraz
