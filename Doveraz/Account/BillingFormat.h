#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"
#include "Platform/UI/SystemColors.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <optional>

namespace doveraz {

// How the usage dashboard turns figures into text, in the given locale (the
// views pass the current one each time they draw, so a change of locale shows
// at once), and the named colours it draws with.
class BillingFormat
{
public:
    // US dollars in the locale's currency form: "$4.00" in English (US), and
    // so in the C locale, which has none.
    static QString money(double dollars, const QLocale &locale = QLocale());
    // With the locale's grouping: "3,345".
    static QString groupedInteger(qint64 value, const QLocale &locale = QLocale());
    // "3 total requests processed": digits only, never grouped.
    static QString requestLine(qint64 count);
    // "1500 tokens" under a row's amount; none without a count.
    static std::optional<QString> rowTokenLine(const LLMRequestEvent &event);
    // The detail view's figures: the grouped count or "-", the model or "Unknown".
    static QString detailTokens(const LLMRequestEvent &event, const QLocale &locale = QLocale());
    static QString detailModel(const LLMRequestEvent &event);
    // "In Progress" for "in progress".
    static QString statusLabel(const LLMRequestEvent &event);
    // The id as upper-case canonical text; empty without an id.
    static QString transactionId(const LLMRequestEvent &event);

    static QColor blue() { return systemBlue(); }
    static QColor purple() { return systemPurple(); }
    static QColor orange() { return systemOrange(); }
    static QColor red() { return systemRed(); }
    static QColor green() { return systemGreen(); }
    static QColor teal() { return systemTeal(); }
    static QColor gray() { return systemGray(); }
};

} // namespace doveraz
