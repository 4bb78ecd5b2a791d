#pragma once

#include <QSize>
#include <QString>

class QFont;
class QWidget;

namespace doveraz {

// The room a label takes for one line of plain text in a widget's font: what
// QLabel's size hint sets out, kept per text, font and alignment. Laying out
// a text is most of what a small label costs, and a board repeats the same
// few texts (file names, roles, dates) on hundreds of cards.
QSize labelTextSize(const QWidget &widget, const QString &text, Qt::Alignment alignment);
// The same in another font, for a widget that draws texts of its own in
// several fonts.
QSize labelTextSize(const QWidget &widget, const QFont &font, const QString &text, Qt::Alignment alignment);

// The flags a label draws one line of plain text with: aligned from the
// leading edge of the text's own direction, tabs expanded.
int labelTextFlags(const QString &text, Qt::Alignment alignment);

} // namespace doveraz
