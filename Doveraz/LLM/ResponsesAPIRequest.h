/*
 * Describes a request body: the model, the input messages and optional settings for text output,
 * reasoning and delivery. The effort inside the reasoning settings has its own JsonCoder, declared
 * after the structs.
 */
#pragma once

#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/Model/JSON.h"

#include <QList>

#include <optional>

namespace doveraz {

// The body of a request to the Responses API.
struct ResponsesAPIRequest
{
    struct Reasoning
    {
        enum class ReasoningEffort { minimal, low, medium, high };

        // A Reasoning made without arguments asks for medium effort.
        ReasoningEffort effort = ReasoningEffort::medium;
        std::optional<QString> summary;

        static QString rawValue(ReasoningEffort effort);
        static std::optional<ReasoningEffort> effortFromRawValue(const QString &text);

        static Reasoning fromJson(const Json &json);
        Json toJson() const;

        friend bool operator==(const Reasoning &, const Reasoning &) = default;
    };

    QString model;
    QList<ChatGPTMessage> input;
    std::optional<JSON> text;   // the text-output configuration, written as it stands
    std::optional<Reasoning> reasoning;
    std::optional<bool> background;
    // Three states: true, false and not set, so testing the optional itself does not tell whether
    // streaming is on.
    std::optional<bool> stream;

    static ResponsesAPIRequest fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ResponsesAPIRequest &, const ResponsesAPIRequest &) = default;
};

// Must be declared before any code that codes an effort, since a specialisation cannot follow its
// first implicit use.
template<>
struct JsonCoder<ResponsesAPIRequest::Reasoning::ReasoningEffort>
{
    using Effort = ResponsesAPIRequest::Reasoning::ReasoningEffort;
    static Effort decode(const Json &json);
    static Json encode(Effort effort) { return encodeJson(ResponsesAPIRequest::Reasoning::rawValue(effort)); }
};

} // namespace doveraz
