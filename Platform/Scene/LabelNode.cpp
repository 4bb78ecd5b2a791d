/*
 * Draws one text centred on the node's position, from an image kept between paints. A change of
 * text, font name or size measures the text again and drops the image, while a change of colour
 * only drops it. Painting makes the image again when it is gone or was made for another pixel
 * ratio. The frame comes from the same measurements, so it needs no painting first.
 */
#include "Platform/Scene/LabelNode.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>

#include <cmath>

namespace doveraz {

namespace {

// "AvenirNext-DemiBold" gives the family "Avenir Next" in weight DemiBold. An ending that is not
// in the table stays part of the family name, and the weight stays normal.
QFont fontForName(const QString &name, double size)
{
    QString family = name;
    QFont::Weight weight = QFont::Normal;
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash > 0) {
        static const QHash<QString, QFont::Weight> weights = {
            {QStringLiteral("Thin"), QFont::Thin},        {QStringLiteral("UltraLight"), QFont::ExtraLight},
            {QStringLiteral("Light"), QFont::Light},      {QStringLiteral("Regular"), QFont::Normal},
            {QStringLiteral("Medium"), QFont::Medium},    {QStringLiteral("DemiBold"), QFont::DemiBold},
            {QStringLiteral("Bold"), QFont::Bold},        {QStringLiteral("Heavy"), QFont::ExtraBold},
            {QStringLiteral("Black"), QFont::Black},
        };
        const auto it = weights.constFind(name.mid(dash + 1));
        if (it != weights.constEnd()) {
            weight = *it;
            family = name.left(dash);
        }
    }
    // "AvenirNext" is the family "Avenir Next".
    QString spaced;
    for (qsizetype i = 0; i < family.size(); ++i) {
        // Only a step from lower to upper case gets a space, so "PTSans" stays whole and a name
        // already spaced gets no second space.
        if (i > 0 && family[i].isUpper() && family[i - 1].isLower())
            spaced += QLatin1Char(' ');
        spaced += family[i];
    }
    QFont font;
    // For a family that is not installed, the system picks a sans-serif font; weight and size
    // still apply.
    if (!spaced.isEmpty() && QFontDatabase::hasFamily(spaced))
        font.setFamily(spaced);
    else
        font.setStyleHint(QFont::SansSerif);
    font.setWeight(weight);
    // QFont does not accept a pixel size below 1. Sizes are rounded to whole pixels, so 12.5
    // becomes 13.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

// The zero-width joiner and the variation selectors shape their neighbours and need no glyph of
// their own.
bool isJoinerOrSelector(char32_t c)
{
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

} // namespace

LabelNode::LabelNode(const QString &text, const QString &fontName)
    : m_text(text)
    , m_fontName(fontName)
{
    fontChanged();
}

void LabelNode::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    fontChanged();
}

void LabelNode::setFontName(const QString &fontName)
{
    m_fontName = fontName;
    fontChanged();
}

void LabelNode::setFontSize(double size)
{
    m_fontSize = size;
    fontChanged();
}

// Colour does not change the measurements, so only the image is dropped.
void LabelNode::setFontColor(const QColor &color)
{
    m_color = color;
    m_rendered = QImage();
}

void LabelNode::fontChanged()
{
    m_font = fontForName(m_fontName, m_fontSize);
    const QFontMetricsF metrics(m_font);
    m_width = metrics.horizontalAdvance(m_text);
    m_ascent = metrics.ascent();
    m_descent = metrics.descent();
    m_rendered = QImage();
}

// The position is the middle of the baseline, with y growing upwards. At (100, 50) with width 40,
// ascent 12 and descent 3, the frame starts at (80, 47) and measures 40 by 15.
QRectF LabelNode::frame() const
{
    return QRectF(position().x() - m_width / 2, position().y() - m_descent, m_width, m_ascent + m_descent);
}

void LabelNode::paint(QPainter &painter) const
{
    if (m_text.isEmpty())
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A margin for glyphs that reach past their advance (italics, emoji).
    const double margin = std::ceil(m_fontSize / 4);
    // At font size 20 the margin is 5; a width of 40, ascent 19 and descent 5 give 50 by 34, or
    // 100 by 68 pixels at ratio 2.
    const QSizeF logical(std::ceil(m_width + 2 * margin), std::ceil(m_ascent + m_descent + 2 * margin));
    if (m_rendered.isNull() || m_rendered.devicePixelRatio() != ratio) {
        m_rendered = QImage((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before the text painter is opened, so that it draws in logical units.
        m_rendered.setDevicePixelRatio(ratio);
        m_rendered.fill(Qt::transparent);
        QPainter textPainter(&m_rendered);
        textPainter.setRenderHint(QPainter::TextAntialiasing);
        textPainter.setFont(m_font);
        textPainter.setPen(m_color);
        textPainter.drawText(QPointF(margin, margin + m_ascent), m_text);
    }
    // Takes back the margin and ascent used inside the image, which puts the baseline on the
    // painter's origin.
    painter.drawImage(QPointF(-m_width / 2 - margin, -m_ascent - margin), m_rendered);
}

// Each character may come from a different family, and an empty text counts as showable. Answers
// are kept for the life of the process in a table without a lock, so calls have to stay on one
// thread.
bool LabelNode::canShow(const QString &text)
{
    static QHash<QString, bool> known;
    const auto it = known.constFind(text);
    if (it != known.constEnd())
        return *it;
    const QStringList families = QFontDatabase::families();
    bool all = true;
    for (const char32_t c : text.toUcs4()) {
        if (isJoinerOrSelector(c))
            continue;
        bool found = false;
        for (const QString &family : families) {
            if (QRawFont::fromFont(QFont(family)).supportsCharacter(c)) {
                found = true;
                break;
            }
        }
        if (!found) {
            all = false;
            break;
        }
    }
    known.insert(text, all);
    return all;
}

} // namespace doveraz
