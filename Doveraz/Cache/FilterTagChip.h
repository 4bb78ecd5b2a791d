#pragma once

#include <QPushButton>

#include <functional>

namespace doveraz {

class FileTag;

// One tag of the filter bar: a capsule in the tag's colour while selected,
// grey otherwise; clicking it calls onTap. A change of selection springs from
// one look to the other.
class FilterTagChip : public QPushButton
{
    Q_OBJECT
    // 0: the unselected look, 1: the selected one.
    Q_PROPERTY(qreal selection READ selection WRITE setSelection)

public:
    FilterTagChip(FileTag *tag, bool isSelected, std::function<void()> onTap, QWidget *parent = nullptr);

    FileTag *tag() const { return m_tag; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

    qreal selection() const { return m_selection; }
    void setSelection(qreal selection);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FileTag *m_tag;
    QString m_name;
    bool m_isSelected;
    qreal m_selection;
    std::function<void()> m_onTap;
    // The name measured in the chip's font, once: a batch of new chips asked
    // each for its size several times, and shaping the name was most of it.
    mutable QSize m_sizeHint;
};

} // namespace doveraz
