#pragma once

#include <QAbstractButton>

namespace doveraz {

// A small on/off switch: a rounded track with a knob that sits on the right
// and takes the accent colour while on. It is a checkable button, so clicks,
// the space key and toggled() behave as for a check box; it has no label of
// its own (put a label beside it).
class Switch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace doveraz
