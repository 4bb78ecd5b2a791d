#pragma once

#include "Platform/Foundation/Json.h"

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

        static Inner fromJson(const Json &json);
        Json toJson() const;
    };

    Inner error;

    static OpenAIAPIError fromJson(const Json &json);
    Json toJson() const;
};

} // namespace doveraz
