#include "Doveraz/Account/BillingFormat.h"

#include "Platform/Foundation/Text.h"

namespace doveraz {

QString BillingFormat::money(double dollars, const QLocale &given)
{
    // The C and POSIX locales have no currency form ("6.90$"): without a real
    // locale, dollars read as in English (US).
    const QLocale locale = given.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : given;
    // Qt writes a negative amount in brackets in some locales; a refund reads
    // with the locale's minus sign instead.
    if (dollars < 0)
        return locale.negativeSign() + locale.toCurrencyString(-dollars, QStringLiteral("$"), 2);
    return locale.toCurrencyString(dollars, QStringLiteral("$"), 2);
}

QString BillingFormat::groupedInteger(qint64 value, const QLocale &locale)
{
    return locale.toString(value);
}

QString BillingFormat::requestLine(qint64 count)
{
    return QString::number(count) + QStringLiteral(" total requests processed");
}

std::optional<QString> BillingFormat::rowTokenLine(const LLMRequestEvent &event)
{
    if (!event.tokenCount)
        return std::nullopt;
    return QString::number(*event.tokenCount) + QStringLiteral(" tokens");
}

QString BillingFormat::detailTokens(const LLMRequestEvent &event, const QLocale &locale)
{
    return event.tokenCount ? groupedInteger(*event.tokenCount, locale) : QStringLiteral("-");
}

QString BillingFormat::detailModel(const LLMRequestEvent &event)
{
    return event.model.value_or(QStringLiteral("Unknown"));
}

QString BillingFormat::statusLabel(const LLMRequestEvent &event)
{
    return capitalizeWords(event.status);
}

QString BillingFormat::transactionId(const LLMRequestEvent &event)
{
    return event.id ? uuidText(*event.id) : QString();
}

} // namespace doveraz
