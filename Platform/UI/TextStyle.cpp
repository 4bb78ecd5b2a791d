#include "Platform/UI/TextStyle.h"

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

} // namespace doveraz
