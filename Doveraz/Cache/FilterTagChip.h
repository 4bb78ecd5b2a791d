#pragma once

#include <QPushButton>

#include <functional>

namespace doveraz {

class FileTag;

// One tag of the filter bar: a capsule in the tag's colour while selected,
// grey otherwise; clicking it calls onTap.
class FilterTagChip : public QPushButton
{
    Q_OBJECT

public:
    FilterTagChip(FileTag *tag, bool isSelected, std::function<void()> onTap, QWidget *parent = nullptr);

    FileTag *tag() const { return m_tag; }
    bool isSelected() const { return m_isSelected; }

private:
    FileTag *m_tag;
    bool m_isSelected;
    std::function<void()> m_onTap;
};

} // namespace doveraz
