#pragma once

#include <QLabel>

namespace doveraz {

// One line of plain text shortened with an ellipsis to the width it is given,
// so a long file name neither wraps nor widens its row. It still asks for the
// width of the whole text.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent = nullptr);
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
};

} // namespace doveraz
