#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace doveraz {

// The platform's named text styles, as sizes relative to the body text (13
// points on the platform the views follow), so that the user's font choice
// scales them all. The headline has the body size; its callers give it a
// semi-bold weight.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

QFont textStyleFont(TextStyle style, const QFont &base, QFont::Weight weight = QFont::Normal);

// A plain-text label (never rich text) in a text style.
QLabel *textStyleLabel(const QString &text, TextStyle style, QWidget *parent, QFont::Weight weight = QFont::Normal);
// The label in the secondary text colour; returns it.
QLabel *secondaryLabel(QLabel *label);

} // namespace doveraz
