#pragma once

#include <QWidget>

class QVariantAnimation;

namespace doveraz {

// An indeterminate progress indicator: a turning arc in the text colour,
// drawn at the given diameter. It turns only while it is visible.
class ProgressSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressSpinner(int diameter, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QVariantAnimation *m_turn;
};

} // namespace doveraz
