#include "Platform/UI/LabelTextSize.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QStyle>
#include <QWidget>

namespace doveraz {

namespace {

struct TextKey
{
    QString text;
    QFont font;
    int dpi;
    int flags;
    bool operator==(const TextKey &other) const = default;
};

size_t qHash(const TextKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.dpi, key.flags);
}

// A window shows a bounded number of texts; fonts change rarely.
constexpr qsizetype keptTexts = 20000;

} // namespace

int labelTextFlags(const QString &text, Qt::Alignment alignment)
{
    const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    return int(QStyle::visualAlignment(direction, alignment)) | Qt::TextExpandTabs
        | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
}

QSize labelTextSize(const QWidget &widget, const QString &text, Qt::Alignment alignment)
{
    return labelTextSize(widget, widget.font(), text, alignment);
}

QSize labelTextSize(const QWidget &widget, const QFont &font, const QString &text, Qt::Alignment alignment)
{
    // As a label measures: centring is left out (it only moves the text),
    // and so is the forced direction (the text has it already).
    const int flags = labelTextFlags(text, alignment)
        & ~(Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextForceLeftToRight | Qt::TextForceRightToLeft);
    static QHash<TextKey, QSize> sizes;
    TextKey key{text, font, widget.logicalDpiY(), flags};
    const auto found = sizes.constFind(key);
    if (found != sizes.cend())
        return *found;
    if (sizes.size() >= keptTexts)
        sizes.clear();
    // Measured as a label in that font would be: the widget's own metrics
    // for its own font, otherwise the font's on the widget's screen.
    const QFontMetrics metrics = font == widget.font() ? widget.fontMetrics() : QFontMetrics(font, &widget);
    const QSize size = metrics.boundingRect(0, 0, 2000, 2000, flags, text).size();
    sizes.insert(std::move(key), size);
    return size;
}

} // namespace doveraz
