#include "Doveraz/LLM/ResponsesAPIResponse.h"

#include <QStringList>

namespace doveraz {

ResponsesAPIResponse::ResponsesError ResponsesAPIResponse::ResponsesError::fromJson(const Json &json)
{
    const auto code = json.is_object() ? json.find("code") : json.end();
    if (json.is_object() && code != json.end() && code->is_number_integer())
        return {QString::number(required<qint64>(json, "code")), required<QString>(json, "message")};
    return {required<QString>(json, "code"), required<QString>(json, "message")};
}

ResponsesAPIResponse::IncompleteDetails ResponsesAPIResponse::IncompleteDetails::fromJson(const Json &json)
{
    return {optional<QString>(json, "reason")};
}

Json ResponsesAPIResponse::IncompleteDetails::toJson() const
{
    Json json = Json::object();
    setOptional(json, "reason", reason);
    return json;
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
    response.incomplete_details = optional<IncompleteDetails>(json, "incomplete_details");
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
    setOptional(json, "incomplete_details", incomplete_details);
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
        if (!item.content || item.type.value_or(QString()) != QLatin1String("message"))
            continue;
        for (const ResponsesAPIContentPart &part : *item.content) {
            if (part.text && part.type.value_or(QString()) == QLatin1String("output_text"))
                texts.append(*part.text);   // empty texts too: they keep their line
        }
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

} // namespace doveraz
