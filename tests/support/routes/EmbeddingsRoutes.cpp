/*
 * Answers POST /v1/embeddings with one vector that bagOfWords computes from the input text. A
 * request passes through the key check, the JSON parse and the field checks in that order, and the
 * first failure ends it with an OpenAI-shaped error. Markers inside the input text then select
 * faults, so a test steers the reply through the request itself and needs no extra setup on the
 * backend.
 */
#include "support/TestBackend.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"
#include "support/routes/ScenarioRoutes.h"
#include "support/WordHashVectors.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <string>
#include <vector>

namespace doveraz::test {

namespace {

constexpr int defaultDimensions = 1536;
constexpr std::chrono::milliseconds slowDelay{1500};

BackendReply invalidRequest(const char *message, const char *param)
{
    return openAIError(400, QString::fromLatin1(message), QStringLiteral("invalid_request_error"),
                       param ? std::optional<QString>(QString::fromLatin1(param)) : std::nullopt);
}

// As the API sends a vector asked for as "base64": the little-endian 32-bit floats, one after another.
std::string base64Floats(const std::vector<float> &vector)
{
    // Shifting the bits out from the low end fixes the byte order whatever the host's own: 1.0f is
    // 0x3f800000 and is written as 00 00 80 3f.
    QByteArray bytes;
    bytes.reserve(qsizetype(vector.size() * sizeof(float)));
    for (const float value : vector) {
        const quint32 bits = std::bit_cast<quint32>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((bits >> shift) & 0xff));
    }
    return bytes.toBase64().toStdString();
}

BackendReply embeddingReply(const BackendRequest &request, EmbeddingsKey key)
{
    // As the API: no bearer key, no answer (an empty key is no key).
    const QString authorization = request.header(QStringLiteral("Authorization")).value_or(QString()).trimmed();
    // The header was trimmed above, so a bare "Bearer " has lost its space and fails the prefix
    // test.
    if (key == EmbeddingsKey::required && (!authorization.startsWith(QLatin1String("Bearer ")) || authorization.size() <= 7))
        return openAIError(401, QString::fromLatin1(missingKeyMessage), QStringLiteral("invalid_request_error"));
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // gets the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object())
        return invalidRequest("We could not parse the JSON body of your request.", nullptr);
    if (!body.contains("model") || !body["model"].is_string())
        return invalidRequest("You must provide a model parameter.", "model");
    if (!body.contains("input") || !body["input"].is_string())
        return invalidRequest("'input' must be one string here.", "input");
    int dimensions = defaultDimensions;
    if (body.contains("dimensions")) {
        if (!body["dimensions"].is_number_integer() || body["dimensions"].get<int>() <= 0)
            return invalidRequest("'dimensions' must be a positive integer.", "dimensions");
        dimensions = body["dimensions"].get<int>();
    }
    const std::string input = body["input"].get<std::string>();
    const auto marked = [&](const char *marker) { return input.find(marker) != std::string::npos; };

    // The order sets the precedence: a server error beats empty data, and both return before the
    // dimension and slow markers count. Those last two can be combined.
    if (marked(embeddingFault::serverError))
        return openAIError(500, QString::fromLatin1(serverErrorMessage), QStringLiteral("server_error"));
    if (marked(embeddingFault::emptyData))
        return BackendReply::json(200, R"({"object":"list","data":[]})");
    // The result must differ from the requested size: 1536 becomes 768, and 1 becomes 2 because
    // halving it would give 0.
    if (marked(embeddingFault::wrongDimension))
        dimensions = dimensions > 1 ? dimensions / 2 : 2;

    const std::vector<float> vector = bagOfWords(input, dimensions);
    const bool base64 = body.contains("encoding_format") && body["encoding_format"] == "base64";
    // The extra brace level around the embedding object makes "data" an array of one. Token counts
    // are the input's bytes divided by four, rounded down, so 10 bytes count as 2.
    nlohmann::json reply = {{"object", "list"}, {"model", body["model"]},
        {"data", {{{"object", "embedding"}, {"index", 0}, {"embedding", base64 ? nlohmann::json(base64Floats(vector)) : nlohmann::json(vector)}}}},
        {"usage", {{"prompt_tokens", input.size() / 4}, {"total_tokens", input.size() / 4}}}};
    const QByteArray text = QByteArray::fromStdString(reply.dump());
    if (marked(embeddingFault::slow)) {
        // The reply starts with an empty body because the whole text travels in the single delayed
        // chunk.
        BackendReply slow = BackendReply::json(200, {});
        slow.chunks = {{text, slowDelay}};
        return slow;
    }
    return BackendReply::json(200, text);
}

} // namespace

void installEmbeddingsRoutes(TestBackend &backend)
{
    installEmbeddingsRoutes(backend, EmbeddingsKey::required);
}

void installEmbeddingsRoutes(TestBackend &backend, EmbeddingsKey key)
{
    // The key mode is captured by value, so the handler does not depend on this call's parameter.
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/v1/embeddings"),
                       [key](const BackendRequest &request) { return embeddingReply(request, key); });
}

} // namespace doveraz::test
