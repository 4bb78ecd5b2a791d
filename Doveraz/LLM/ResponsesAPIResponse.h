#pragma once

#include "Doveraz/LLM/ResponsesAPIOutputMessage.h"
#include "Platform/Foundation/JsonFields.h"

namespace doveraz {

// An error code of the Responses API: text ("server_error",
// "rate_limit_exceeded"), where an integer code is read as its decimal text.
struct ResponsesAPICodeCoder
{
    static QString decode(const Json &json);
    static Json encode(const QString &code) { return encodeJson(code); }
};

// A response object of the Responses API; only the fields we read.
struct ResponsesAPIResponse
{
    struct ResponsesError
    {
        QString code;   // read by ResponsesAPICodeCoder
        QString message;

        static constexpr auto jsonFields()
        {
            return JsonFields{jsonField<ResponsesAPICodeCoder>("code", &ResponsesError::code),
                              jsonField("message", &ResponsesError::message)};
        }
        static ResponsesError fromJson(const Json &json) { return jsonFields().decode(json); }
        Json toJson() const { return jsonFields().encode(*this); }

        friend bool operator==(const ResponsesError &, const ResponsesError &) = default;
    };

    QString id;
    std::optional<ResponsesError> error;
    QString object;
    std::optional<qint64> created_at;
    std::optional<QString> model;
    std::optional<QList<ResponsesAPIOutputMessage>> output;
    std::optional<QString> output_text;
    std::optional<QString> status;
    // Why a "response.incomplete" response stopped ("max_output_tokens", "content_filter").
    struct IncompleteDetails
    {
        std::optional<QString> reason;
        static constexpr auto jsonFields() { return JsonFields{jsonField("reason", &IncompleteDetails::reason)}; }
        static IncompleteDetails fromJson(const Json &json) { return jsonFields().decode(json); }
        Json toJson() const { return jsonFields().encode(*this); }
        friend bool operator==(const IncompleteDetails &, const IncompleteDetails &) = default;
    };
    std::optional<IncompleteDetails> incomplete_details;

    // output_text when not empty; else the texts of the output_text parts of
    // the output's message items, joined by line feeds; else none. Reasoning
    // items and their parts never count: they are not the answer.
    std::optional<QString> extractedText() const;

    static constexpr auto jsonFields()
    {
        using R = ResponsesAPIResponse;
        return JsonFields{jsonField("id", &R::id),
                          jsonField("error", &R::error),
                          jsonField("object", &R::object),
                          jsonField("created_at", &R::created_at),
                          jsonField("model", &R::model),
                          jsonField("output", &R::output),
                          jsonField("output_text", &R::output_text),
                          jsonField("status", &R::status),
                          jsonField("incomplete_details", &R::incomplete_details)};
    }
    static ResponsesAPIResponse fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ResponsesAPIResponse &, const ResponsesAPIResponse &) = default;
};

} // namespace doveraz
