#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace doveraz {

// One fact of the event detail: its symbol on a tinted circle, the title in
// small capitals and the value on one line (shrunk to at most 0.8 of its
// size, then cut), on a rounded card with a soft shadow.
class DetailCard : public QWidget
{
public:
    DetailCard(const QString &icon, const QColor &color, const QString &title, const QString &value,
               QWidget *parent = nullptr);

    QString icon() const { return m_icon; }
    QColor color() const { return m_color; }
    QString title() const { return m_title; }
    QString value() const { return m_value; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QColor m_color;
    QString m_title;
    QString m_value;
};

} // namespace doveraz
