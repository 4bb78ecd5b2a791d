#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

namespace doveraz {

// One line of the usage list, drawn by the list's delegate rather than made of
// widgets, so that thousands of events cost no more than the rows on screen:
// a bubble symbol, the summary (at most three lines) over the date, and the
// amount over the token count at the trailing edge.
class EventRow
{
public:
    explicit EventRow(const LLMRequestEvent &event);

    const LLMRequestEvent &event() const { return m_event; }
    QString amountText() const;
    // Above zero the amount is drawn in the primary text colour, else secondary.
    bool isAmountPositive() const { return m_event.totalCost.value_or(0) > 0; }
    QString dateText() const { return m_event.createdAt.value_or(QString()); }
    std::optional<QString> tokenLine() const;

    // Every row is this high: room for three lines of summary and the date.
    static int height(const QFont &base);
    void paint(QPainter &painter, const QRect &rect, const QPalette &palette, const QFont &base) const;

private:
    LLMRequestEvent m_event;
};

} // namespace doveraz
