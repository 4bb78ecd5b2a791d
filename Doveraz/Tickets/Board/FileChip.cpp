#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace doveraz {

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
{
    setObjectName(QStringLiteral("fileChip"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#fileChip { background: rgba(%1, %2, %3, 31); border-radius: 9px; } QLabel { color: %4; }")
                      .arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(tint.name()));
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(10, 10));
    row->addWidget(icon);
    auto *name = new QLabel(lastPathComponent(url.path()), this);
    name->setObjectName(QStringLiteral("fileChipName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(textStyleFont(TextStyle::caption2, font()));
    row->addWidget(name);
}

} // namespace doveraz
