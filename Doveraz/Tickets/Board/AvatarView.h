#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace doveraz {

// A 22-point circle in the accent colour with a person's initials.
class AvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit AvatarView(const QString &name, QWidget *parent = nullptr);

    // The first characters of the first two space-separated words, upper
    // case; "?" when there is no word. Only U+0020 separates words.
    static QString initials(const QString &name);
    static constexpr int side = 22;
    // The avatar drawn into rect (side by side) in on's palette and font,
    // for a widget that draws one among other things.
    static void paint(QPainter &painter, const QRect &rect, const QString &initials, const QWidget &on);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
};

} // namespace doveraz
