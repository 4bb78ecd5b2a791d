/*
 * Builds a failure banner as a frame holding an icon and a wrapping label, and returns the frame
 * and the still empty label for the caller to place and fill.
 */
#include "Doveraz/Tickets/Create/TicketSheetBanner.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

namespace doveraz {

TicketSheetBanner TicketSheetBanner::make(QWidget *parent, const QString &textObjectName)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("errorBanner"));
    // QLabel is itself a QFrame, so the selector needs the object name set above to keep the
    // backdrop off the labels inside.
    frame->setStyleSheet(QStringLiteral("QFrame#errorBanner { background: rgba(215, 0, 21, 0.1); border-radius: 8px; }"));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 8, 8, 8);
    auto *icon = new QLabel(frame);
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    icon->setAlignment(Qt::AlignTop);
    auto *text = new QLabel(frame);
    text->setObjectName(textObjectName);
    // Markup in a message is shown as written, not rendered.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(textStyleFont(TextStyle::caption, text->font()));
    QPalette red = text->palette();
    red.setColor(QPalette::WindowText, ticketSheetErrorRed);
    text->setPalette(red);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return {frame, text};
}

} // namespace doveraz
