#pragma once

#include <QColor>
#include <QFrame>

#include <functional>

class QToolButton;

namespace doveraz {

class FileTag;

// One tag on a file: a capsule in the tag's colour with a remove button.
class TagChip : public QFrame
{
    Q_OBJECT

public:
    TagChip(FileTag *tag, std::function<void()> onRemove, QWidget *parent = nullptr);

    FileTag *tag() const { return m_tag; }
    // The tag's name when the chip was made: a renamed tag needs a new chip.
    const QString &shownName() const { return m_shownName; }
    QToolButton *removeButton() const { return m_removeButton; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Only compared, never read after construction: a chip that is leaving
    // may outlive its tag.
    FileTag *m_tag;
    QString m_shownName;
    QColor m_fill;
    std::function<void()> m_onRemove;
    QToolButton *m_removeButton;
};

} // namespace doveraz
