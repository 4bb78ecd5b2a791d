#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// One billed language-model request as the backend's "/llm/events" lists it.
// Decoding is strict: "summary" and "status" are required, counts and costs
// are integers (a number with a fraction is refused), "id" is UUID text and
// "createdAt" is kept as the text it came as. One bad element fails the list.
struct LLMRequestEvent
{
    std::optional<QUuid> id;
    std::optional<QString> model;
    std::optional<qint64> tokenCount;
    std::optional<qint64> totalCost; // in cents
    QString summary;
    QString status;
    std::optional<QString> createdAt;

    static LLMRequestEvent fromJson(const Json &json);
    Json toJson() const;

    // "success" in any letter case.
    bool isSuccess() const;
    // totalCost in dollars, 0 when absent.
    double amount() const;

    bool operator==(const LLMRequestEvent &) const = default;
};

} // namespace doveraz
