#pragma once

#include <QColor>
#include <QMargins>
#include <QString>
#include <QWidget>

class QLabel;
class QPainter;

namespace doveraz {

// A capsule filled with a tint at low opacity, holding a small symbol (none
// when empty) and a caption-sized plain text, both in the tint.
// Painted, not style-sheeted: a view may hold thousands of chips.
class TintedChip : public QWidget
{
    Q_OBJECT

public:
    TintedChip(const QString &symbol, const QString &text, const QColor &tint, const QMargins &padding,
               QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    QLabel *m_text;
};

// The capsule of a tinted chip over rect; the painter is left as it was.
void paintTintedCapsule(QPainter &painter, const QRect &rect, const QColor &tint);

} // namespace doveraz
