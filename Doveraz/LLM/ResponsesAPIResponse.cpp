/*
 * Reads error codes that come as text or integers, and picks the answer text out of a response.
 */
#include "Doveraz/LLM/ResponsesAPIResponse.h"

#include <QStringList>

namespace doveraz {

QString ResponsesAPICodeCoder::decode(const Json &json)
{
    // The integer 429 becomes "429"; encoding then writes text, not a number.
    if (json.is_number_integer())
        return QString::number(decodeJson<qint64>(json));
    return decodeJson<QString>(json);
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
    // Tests the list, not the joined text: one empty part gives an empty string, not none.
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

} // namespace doveraz
