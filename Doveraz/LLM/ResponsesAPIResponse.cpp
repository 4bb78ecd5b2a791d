#include "Doveraz/LLM/ResponsesAPIResponse.h"

#include <QStringList>

namespace doveraz {

ResponsesAPIResponse::ResponsesError ResponsesAPIResponse::ResponsesError::fromJson(const Json &json)
{
    return {required<qint64>(json, "code"), required<QString>(json, "message")};
}

Json ResponsesAPIResponse::ResponsesError::toJson() const
{
    Json json = Json::object();
    set(json, "code", code);
    set(json, "message", message);
    return json;
}

ResponsesAPIResponse ResponsesAPIResponse::fromJson(const Json &json)
{
    ResponsesAPIResponse response;
    response.id = required<QString>(json, "id");
    response.error = optional<ResponsesError>(json, "error");
    response.object = required<QString>(json, "object");
    response.created_at = optional<qint64>(json, "created_at");
    response.model = optional<QString>(json, "model");
    response.output = optional<QList<ResponsesAPIOutputMessage>>(json, "output");
    response.output_text = optional<QString>(json, "output_text");
    response.status = optional<QString>(json, "status");
    return response;
}

Json ResponsesAPIResponse::toJson() const
{
    Json json = Json::object();
    set(json, "id", id);
    setOptional(json, "error", error);
    set(json, "object", object);
    setOptional(json, "created_at", created_at);
    setOptional(json, "model", model);
    setOptional(json, "output", output);
    setOptional(json, "output_text", output_text);
    setOptional(json, "status", status);
    return json;
}

std::optional<QString> ResponsesAPIResponse::extractedText() const
{
    if (output_text && !output_text->isEmpty())
        return output_text;
    if (!output)
        return std::nullopt;
    QStringList texts;
    for (const ResponsesAPIOutputMessage &item : *output) {
        if (!item.content)
            continue;
        for (const ResponsesAPIContentPart &part : *item.content) {
            if (part.text)
                texts.append(*part.text);   // empty texts too: they keep their line
        }
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

} // namespace doveraz
