#include "Doveraz/Tickets/Board/EmptyStateView.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace doveraz {

EmptyStateView::EmptyStateView(const QString &hint, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyStateView"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 22, 0, 22);
    row->setSpacing(8);
    row->addStretch();
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("tray")).pixmap(14, 14));
    row->addWidget(icon);
    auto *text = new QLabel(hint, this);
    text->setObjectName(QStringLiteral("emptyHint"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(textStyleFont(TextStyle::caption, font()));
    text->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(text);
    row->addStretch();
}

} // namespace doveraz
