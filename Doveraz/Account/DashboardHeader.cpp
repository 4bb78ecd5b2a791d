/*
 * Builds a summary strip of three equal cards over one line of text, then fills it with figures.
 * The constructor makes the widgets with empty values and lays them out; setFigures is the one
 * place that writes their texts, and it can be called again at will. The numbers come ready from
 * the caller, and BillingFormat turns them into text.
 */
#include "Doveraz/Account/DashboardHeader.h"

#include "Doveraz/Account/BillingFormat.h"
#include "Doveraz/Account/SummaryCard.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace doveraz {

DashboardHeader::DashboardHeader(QWidget *parent)
    : QWidget(parent)
    , m_spent(new SummaryCard(QStringLiteral("Total Spent"), QString(), QStringLiteral("dollarsign.circle.fill"),
                              BillingFormat::blue(), BillingFormat::purple(), this))
    , m_tokens(new SummaryCard(QStringLiteral("Tokens Used"), QString(), QStringLiteral("sparkles"),
                               BillingFormat::orange(), BillingFormat::red(), this))
    , m_remaining(new SummaryCard(QStringLiteral("Remaining Prepaid"), QString(), QStringLiteral("chart.pie.fill"),
                                  BillingFormat::green(), BillingFormat::teal(), this))
    , m_requestLine(new QLabel(this))
{
    // The object names let style sheets and findChild reach each part, so renaming one breaks such
    // lookups.
    setObjectName(QStringLiteral("dashboardHeader"));
    m_spent->setObjectName(QStringLiteral("totalSpentCard"));
    m_tokens->setObjectName(QStringLiteral("tokensUsedCard"));
    m_remaining->setObjectName(QStringLiteral("remainingPrepaidCard"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(16);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    // The equal stretch of 1 shares the width evenly among the cards, whatever the length of their
    // values.
    for (SummaryCard *card : {m_spent, m_tokens, m_remaining}) {
        card->setFixedHeight(110);
        cards->addWidget(card, 1);
    }
    layout->addLayout(cards);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(4, 0, 4, 0);
    line->setSpacing(4);
    const QFont captionFont = textStyleFont(TextStyle::caption, font(), QFont::Medium);
    auto *icon = new QLabel(this);
    // The icon takes the height of the caption font, so it stays in proportion to the text beside
    // it.
    const int iconSize = QFontMetrics(captionFont).height();
    icon->setPixmap(symbolIcon(QStringLiteral("server.rack")).pixmap(iconSize, iconSize));
    m_requestLine->setObjectName(QStringLiteral("requestLine"));
    m_requestLine->setTextFormat(Qt::PlainText);
    m_requestLine->setFont(captionFont);
    m_requestLine->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(icon);
    line->addWidget(m_requestLine);
    line->addStretch(1);
    layout->addLayout(line);

    // Runs last because it writes to the cards and the label; without it the cards would stay
    // blank until the first real figures.
    setFigures(0, 0, 0, 0);
}

// All four figures are replaced together. The last three parameters share one type, so swapping
// the request count and the remaining tokens would still compile.
void DashboardHeader::setFigures(double totalCost, qint64 totalTokens, qint64 requestCount, qint64 remainingTokens)
{
    m_spent->setValue(BillingFormat::money(totalCost));
    m_tokens->setValue(BillingFormat::groupedInteger(totalTokens));
    m_remaining->setValue(BillingFormat::groupedInteger(remainingTokens));
    m_requestLine->setText(BillingFormat::requestLine(requestCount));
}

QString DashboardHeader::requestLine() const
{
    return m_requestLine->text();
}

} // namespace doveraz
