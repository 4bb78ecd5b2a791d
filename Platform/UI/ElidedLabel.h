#pragma once

#include <QLabel>

#include <optional>

namespace doveraz {

// One line of plain text shortened with an ellipsis to the width it is given,
// so a long file name neither wraps nor widens its row. It still asks for the
// width of the whole text, set out once per text and font.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent = nullptr);
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The label's size hint for its plain line, as QLabel sets it out; none
    // when the label is set up otherwise (wrapped, rich, framed …).
    std::optional<QSize> plainLineSize() const;

    Qt::TextElideMode m_mode;
};

} // namespace doveraz
