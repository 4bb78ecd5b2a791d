#pragma once

#include <QColor>
#include <QWidget>

namespace doveraz {

// A small spinner in the tint: this ticket is being carried out now.
class ProcessingChip : public QWidget
{
    Q_OBJECT

public:
    explicit ProcessingChip(const QColor &tint, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QColor m_tint;
    int m_angle = 0;
};

} // namespace doveraz
