#include "Doveraz/Cache/TagChip.h"

#include "Doveraz/Cache/TagColor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace doveraz {

namespace {

constexpr int chipSymbolSize = 11;

// The remove button's cross alone, with no panel or frame around it, in the
// chip's white foreground.
class RemoveTagButton : public QToolButton
{
public:
    explicit RemoveTagButton(QWidget *parent) : QToolButton(parent)
    {
        setIcon(crossIcon());
        setIconSize(QSize(chipSymbolSize, chipSymbolSize));
        setAutoRaise(true);
    }
    QSize sizeHint() const override { return QSize(chipSymbolSize + 3, chipSymbolSize + 3); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    static const QIcon &crossIcon()
    {
        static const QIcon icon = tintedIcon(cacheSymbolIcon(QStringLiteral("xmark.circle.fill")), Qt::white);
        return icon;
    }

    void paintEvent(QPaintEvent *) override
    {
        // Made once: a large cache shows a chip on thousands of cards.
        static const QPixmap cross = crossIcon().pixmap(QSize(chipSymbolSize, chipSymbolSize));
        QPainter painter(this);
        const QSize size = cross.deviceIndependentSize().toSize();
        painter.drawPixmap(QPoint((width() - size.width() + 1) / 2, (height() - size.height() + 1) / 2), cross);
    }
};

} // namespace

TagChip::TagChip(FileTag *tag, std::function<void()> onRemove, QWidget *parent)
    : QFrame(parent), m_tag(tag), m_shownName(tag->name()), m_fill(tagColor(m_shownName)), m_onRemove(std::move(onRemove))
{
    const QString &name = m_shownName;
    setObjectName(QStringLiteral("tagChip"));
    // For finding the chip from outside (tests, the tour's driver).
    setProperty("tagName", name);
    setToolTip(QStringLiteral("Tag: ") + name);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);

    // Symbol, name and remove button all in the white foreground. The
    // symbols are tinted once, and no chip carries a style sheet of its own:
    // each one cost a style per widget, most of what a chip cost to build.
    static const QPixmap symbol = tintedPixmap(cacheSymbolIcon(QStringLiteral("tag.fill")).pixmap(chipSymbolSize, chipSymbolSize), Qt::white);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbol);
    row->addWidget(icon);

    auto *label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("tagChipName"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::caption, font()));
    QPalette white = label->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(white);
    // Left alone it would take the text role of the card's base colour.
    label->setForegroundRole(QPalette::WindowText);
    row->addWidget(label);

    m_removeButton = new RemoveTagButton(this);
    m_removeButton->setObjectName(QStringLiteral("removeTagButton"));
    m_removeButton->setAccessibleName(QStringLiteral("Remove tag ") + name);
    row->addWidget(m_removeButton);
    connect(m_removeButton, &QToolButton::clicked, this, [this] {
        auto onRemove = m_onRemove;   // the removal may rebuild this chip
        if (onRemove)
            onRemove();
    });
}

void TagChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    const qreal radius = bounds.height() / 2;

    // Soft shadow one point below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 15));
    painter.drawRoundedRect(bounds.translated(0, 1), radius, radius);

    QColor fill = m_fill;
    fill.setAlphaF(0.9f);
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0, 0, 0, 15), 0.5));
    painter.drawRoundedRect(bounds, radius, radius);
}

} // namespace doveraz
