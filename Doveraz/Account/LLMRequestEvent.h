#pragma once

#include "Platform/Foundation/JsonFields.h"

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

    // A whole number of any JSON notation ("1250" or "1250.0"); a fraction or
    // a value beyond 64 bits is refused.
    struct WholeNumberCoder
    {
        static qint64 decode(const Json &json);
        static Json encode(qint64 value) { return value; }
    };

    static constexpr auto jsonFields()
    {
        using E = LLMRequestEvent;
        return JsonFields{jsonField("id", &E::id),
                          jsonField("model", &E::model),
                          jsonField<WholeNumberCoder>("tokenCount", &E::tokenCount),
                          jsonField<WholeNumberCoder>("totalCost", &E::totalCost),
                          jsonField("summary", &E::summary),
                          jsonField("status", &E::status),
                          jsonField("createdAt", &E::createdAt)};
    }
    static LLMRequestEvent fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    // "success" in any letter case.
    bool isSuccess() const;
    // totalCost in dollars, 0 when absent.
    double amount() const;

    bool operator==(const LLMRequestEvent &) const = default;
};

} // namespace doveraz
