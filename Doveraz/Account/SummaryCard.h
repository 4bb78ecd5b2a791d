#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace doveraz {

// One figure of the dashboard header on a diagonal gradient: its symbol, the
// value in large rounded type (shrunk to at most 0.7 of its size to stay on
// one line) and the title in small capitals.
class SummaryCard : public QWidget
{
public:
    SummaryCard(const QString &title, const QString &value, const QString &icon, const QColor &from, const QColor &to,
                QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString value() const { return m_value; }
    void setValue(const QString &value);
    QString icon() const { return m_icon; }

    QSize sizeHint() const override { return QSize(220, 110); }
    QSize minimumSizeHint() const override { return QSize(120, 110); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_value;
    QString m_icon;
    QColor m_from;
    QColor m_to;
};

} // namespace doveraz
