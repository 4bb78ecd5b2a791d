/*
 * Builds a scrolling page for one event, from top to bottom: heading, two cards, summary text and
 * id. Everything is created once in the constructor from the stored event, and nothing refreshes
 * it later, so another event needs another view. The date and the id block appear only when the
 * event has them.
 */
#include "Doveraz/Account/EventDetailView.h"

#include "Doveraz/Account/BillingFormat.h"
#include "Doveraz/Account/DetailCard.h"
#include "Doveraz/Account/StatusBadge.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace doveraz {

namespace {

// The plain format is set before the text, so a prompt containing something like <b> is shown
// literally rather than rendered as rich text. The name serves lookups and, for the summary, the
// style sheet selector.
QLabel *plainLabel(const QString &text, const QFont &font, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

} // namespace

EventDetailView::EventDetailView(const LLMRequestEvent &event, QWidget *parent)
    : QWidget(parent)
    , m_event(event)
{
    setObjectName(QStringLiteral("eventDetailView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Makes the content follow the width of the viewport, which the wrapped labels need, and fill
    // its height, which gives the stretch further down something to take up.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(24);

    // Date, amount and status.
    auto *top = new QVBoxLayout;
    top->setContentsMargins(0, 32, 0, 16);
    top->setSpacing(12);
    // createdAt is text here: it is upper-cased as it stands, not parsed or converted to a locale.
    // Without it the amount moves up to the top.
    if (m_event.createdAt) {
        auto *date = plainLabel(m_event.createdAt->toUpper(), textStyleFont(TextStyle::caption, font(), QFont::Medium),
                                QStringLiteral("detailDate"), content);
        date->setForegroundRole(QPalette::PlaceholderText);
        top->addWidget(date, 0, Qt::AlignHCenter);
    }
    QFont amountFont = font();
    amountFont.setPointSizeF(36); // 48 points of the platform the sheet was drawn on
    amountFont.setWeight(QFont::Bold);
    top->addWidget(plainLabel(BillingFormat::money(m_event.amount()), amountFont, QStringLiteral("detailAmount"), content),
                   0, Qt::AlignHCenter);
    top->addWidget(new StatusBadge(m_event.status, content), 0, Qt::AlignHCenter);
    layout->addLayout(top);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(16);
    auto *model = new DetailCard(QStringLiteral("cpu"), BillingFormat::purple(), QStringLiteral("Model"),
                                 BillingFormat::detailModel(m_event), content);
    model->setObjectName(QStringLiteral("modelCard"));
    auto *tokens = new DetailCard(QStringLiteral("sparkles"), BillingFormat::blue(), QStringLiteral("Tokens"),
                                  BillingFormat::detailTokens(m_event), content);
    tokens->setObjectName(QStringLiteral("tokensCard"));
    // Equal stretch keeps both cards the same width, even when the model name is much longer than
    // the token text.
    cards->addWidget(model, 1);
    cards->addWidget(tokens, 1);
    layout->addLayout(cards);

    auto *summaryBlock = new QVBoxLayout;
    summaryBlock->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(4);
    const QFont captionBold = textStyleFont(TextStyle::caption, font(), QFont::Bold);
    auto *quote = new QLabel(content);
    // The quote symbol is as tall as the heading's font, so the two line up.
    const int glyph = QFontMetrics(captionBold).height();
    quote->setPixmap(symbolIcon(QStringLiteral("text.quote")).pixmap(glyph, glyph));
    auto *promptTitle = plainLabel(QStringLiteral("PROMPT SUMMARY"), captionBold, QStringLiteral("promptTitle"), content);
    promptTitle->setForegroundRole(QPalette::PlaceholderText);
    heading->addWidget(quote);
    heading->addWidget(promptTitle);
    heading->addStretch(1);
    summaryBlock->addLayout(heading);
    auto *summary = plainLabel(m_event.summary, font(), QStringLiteral("detailSummary"), content);
    // Without wrapping, a long prompt would ask for its full length on one line and force the page
    // to scroll sideways.
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setMargin(12);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The selector must match the object name given above; it also limits the style to this label.
    // The alpha of 18 out of 255 is about 7 percent, a grey faint enough to show on light and dark
    // backgrounds.
    summary->setStyleSheet(QStringLiteral("QLabel#detailSummary { background: rgba(128, 128, 128, 18); border-radius: 16px; }"));
    summaryBlock->addWidget(summary);
    layout->addLayout(summaryBlock);

    layout->addSpacing(32);
    // Takes the spare height, which pushes the id block to the bottom of a tall sheet and, with no
    // id, keeps the rest at the top. The fixed 32 above it remains as a gap when the content has
    // to scroll.
    layout->addStretch(1);

    if (m_event.id) {
        auto *idBlock = new QVBoxLayout;
        idBlock->setContentsMargins(0, 0, 0, 20);
        idBlock->setSpacing(6);
        QFont smallBold = font();
        smallBold.setPointSizeF(8);
        smallBold.setWeight(QFont::Bold);
        auto *idTitle = plainLabel(QStringLiteral("TRANSACTION ID"), smallBold, QStringLiteral("transactionIdTitle"), content);
        idTitle->setForegroundRole(QPalette::PlaceholderText);
        // The family comes from the system's fixed-width font and only the size from the caption
        // style, so the id matches the small text around it.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(textStyleFont(TextStyle::caption2, font()).pointSizeF());
        auto *id = plainLabel(BillingFormat::transactionId(m_event), mono, QStringLiteral("transactionId"), content);
        id->setForegroundRole(QPalette::PlaceholderText);
        id->setAlignment(Qt::AlignHCenter);
        id->setWordWrap(true);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        idBlock->addWidget(idTitle, 0, Qt::AlignHCenter);
        // Added without an alignment, unlike its title, so that the label gets the full width to
        // wrap in; its own alignment centres the text.
        idBlock->addWidget(id);
        layout->addLayout(idBlock);
    }
}

} // namespace doveraz
