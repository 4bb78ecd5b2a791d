#pragma once

#include "Doveraz/LLM/ResponsesAPIOutputMessage.h"

namespace doveraz {

// A response object of the Responses API; only the fields we read.
struct ResponsesAPIResponse
{
    struct ResponsesError
    {
        qint64 code = 0;   // an integer here; a text code fails the record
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

    // output_text when not empty; else the texts of all content parts of the
    // output, joined by line feeds; else none.
    std::optional<QString> extractedText() const;

    static ResponsesAPIResponse fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ResponsesAPIResponse &, const ResponsesAPIResponse &) = default;
};

} // namespace doveraz
