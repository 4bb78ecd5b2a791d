#pragma once

#include <QWidget>

class QLabel;

namespace doveraz {

class SummaryCard;

// The dashboard's summary: total spent, tokens used and remaining prepaid on
// three cards, and the number of requests below them.
class DashboardHeader : public QWidget
{
public:
    explicit DashboardHeader(QWidget *parent = nullptr);

    // Redraws the figures; the texts follow the current locale.
    void setFigures(double totalCost, qint64 totalTokens, qint64 requestCount, qint64 remainingTokens);

    SummaryCard *totalSpentCard() const { return m_spent; }
    SummaryCard *tokensUsedCard() const { return m_tokens; }
    SummaryCard *remainingPrepaidCard() const { return m_remaining; }
    QString requestLine() const;

private:
    SummaryCard *m_spent;
    SummaryCard *m_tokens;
    SummaryCard *m_remaining;
    QLabel *m_requestLine;
};

} // namespace doveraz
