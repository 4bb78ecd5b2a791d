#include "Doveraz/Cache/FilterTagChip.h"

#include "Doveraz/Cache/TagColor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

namespace doveraz {

FilterTagChip::FilterTagChip(FileTag *tag, bool isSelected, std::function<void()> onTap, QWidget *parent)
    : QPushButton(parent), m_tag(tag), m_isSelected(isSelected), m_onTap(std::move(onTap))
{
    const QString name = tag->name();
    setObjectName(QStringLiteral("filterTagChip"));
    setProperty("tagName", name);
    setCheckable(true);
    setChecked(isSelected);
    setCursor(Qt::PointingHandCursor);
    // A button's text treats "&" as a mnemonic; tag names are shown as typed.
    setText(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The symbol in the chip's foreground: white on the tag's colour.
    const QIcon symbol = cacheSymbolIcon(isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("tag"));
    setIcon(isSelected ? tintedIcon(symbol, Qt::white) : symbol);
    setIconSize(QSize(12, 12));
    setFont(textStyleFont(TextStyle::caption, font()));
    setToolTip((isSelected ? QStringLiteral("Remove filter: ") : QStringLiteral("Filter by tag: ")) + name);

    const QColor fill = isSelected ? tagColor(name) : QColor(142, 142, 147, 31);
    QColor stroke(0, 0, 0, isSelected ? 31 : 15);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0.5px solid %3;"
                                 " border-radius: 11px; padding: 5px 10px; }")
                      .arg(fill.name(QColor::HexArgb),
                           isSelected ? QStringLiteral("white") : palette().color(QPalette::WindowText).name(),
                           stroke.name(QColor::HexArgb)));

    connect(this, &QPushButton::clicked, this, [this] {
        // The click may rebuild the bar and this chip with it.
        auto onTap = m_onTap;
        if (onTap)
            onTap();
    });
}

} // namespace doveraz
