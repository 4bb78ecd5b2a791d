#include "Platform/UI/TextStyle.h"

#include <QLabel>

namespace doveraz {

namespace {

constexpr double bodyPoints = 13.0;

double points(TextStyle style)
{
    switch (style) {
    case TextStyle::title2: return 17.0;
    case TextStyle::title3: return 15.0;
    case TextStyle::headline: return 13.0;
    case TextStyle::body: return 13.0;
    case TextStyle::callout: return 12.0;
    case TextStyle::subheadline: return 11.0;
    case TextStyle::footnote: return 10.0;
    case TextStyle::caption: return 10.0;
    case TextStyle::caption2: return 10.0;
    }
    return bodyPoints;
}

} // namespace

QFont textStyleFont(TextStyle style, const QFont &base, QFont::Weight weight)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * points(style) / bodyPoints);
    font.setWeight(weight);
    return font;
}

QLabel *textStyleLabel(const QString &text, TextStyle style, QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(style, label->font(), weight));
    return label;
}

QLabel *secondaryLabel(QLabel *label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace doveraz
