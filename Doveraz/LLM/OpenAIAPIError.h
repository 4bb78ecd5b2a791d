#pragma once

#include "Platform/Foundation/JsonFields.h"

#include <QString>

#include <optional>

namespace doveraz {

// The error body of a failed OpenAI API request; read only to describe it on the console.
struct OpenAIAPIError
{
    struct Inner
    {
        QString message;
        std::optional<QString> type;
        std::optional<QString> param;
        std::optional<QString> code;   // a text here, unlike a response's error code

        static constexpr auto jsonFields()
        {
            return JsonFields{jsonField("message", &Inner::message), jsonField("type", &Inner::type),
                              jsonField("param", &Inner::param), jsonField("code", &Inner::code)};
        }
        static Inner fromJson(const Json &json) { return jsonFields().decode(json); }
        Json toJson() const { return jsonFields().encode(*this); }
    };

    Inner error;

    static constexpr auto jsonFields() { return JsonFields{jsonField("error", &OpenAIAPIError::error)}; }
    static OpenAIAPIError fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }
};

} // namespace doveraz
