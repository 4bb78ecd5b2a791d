#pragma once

#include "Platform/Scene/SceneNode.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace doveraz {

// One line of text whose position is the centre of its baseline. Fonts are
// named as "Family-Weight" ("AvenirNext-Bold"); a family that is not installed
// falls back to the default sans serif in the named weight, and characters no
// font of the named family has come from any installed font that has them.
class LabelNode : public SceneNode
{
public:
    explicit LabelNode(const QString &text = {}, const QString &fontName = {});

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString fontName() const { return m_fontName; }
    void setFontName(const QString &fontName);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    QColor fontColor() const { return m_color; }
    void setFontColor(const QColor &color);

    QFont font() const { return m_font; }
    // From the font's metrics: the text's advance wide, ascent plus descent high.
    QRectF frame() const override;
    void paint(QPainter &painter) const override;

    // Whether some installed font has every character of text (variation
    // selectors and joiners aside), so it shows as more than empty boxes.
    static bool canShow(const QString &text);

private:
    void fontChanged();

    QString m_text;
    QString m_fontName;
    double m_fontSize = 32.0;
    QColor m_color = Qt::white;
    QFont m_font;
    double m_width = 0.0;
    double m_ascent = 0.0;
    double m_descent = 0.0;
    // The text drawn once: labels move and fade, but rarely change.
    mutable QImage m_rendered;
};

} // namespace doveraz
