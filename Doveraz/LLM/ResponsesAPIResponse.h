#pragma once

#include "Doveraz/LLM/ResponsesAPIOutputMessage.h"

namespace doveraz {

// A response object of the Responses API; only the fields we read.
struct ResponsesAPIResponse
{
    struct ResponsesError
    {
        // The API sends text ("server_error", "rate_limit_exceeded"); an
        // integer code is read as its decimal text.
        QString code;
        QString message;

        static ResponsesError fromJson(const Json &json);
        Json toJson() const;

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
        static IncompleteDetails fromJson(const Json &json);
        Json toJson() const;
        friend bool operator==(const IncompleteDetails &, const IncompleteDetails &) = default;
    };
    std::optional<IncompleteDetails> incomplete_details;

    // output_text when not empty; else the texts of the output_text parts of
    // the output's message items, joined by line feeds; else none. Reasoning
    // items and their parts never count: they are not the answer.
    std::optional<QString> extractedText() const;

    static ResponsesAPIResponse fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ResponsesAPIResponse &, const ResponsesAPIResponse &) = default;
};

} // namespace doveraz
