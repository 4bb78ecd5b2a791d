// Decoding an embeddings reply of 1536 floats through the JSON engine: the
// index build does this once per chunk of every project file.

#include "Platform/Foundation/Json.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace doveraz;

namespace {

// Times two routes over the same reply text: one decodes it through typed records down to the
// float vector, the other stops at the parsed Json value. Each benchmark builds the text once
// before its timed loop, so generating it is not measured.
constexpr int dimensions = 1536;

QByteArray embeddingsReply()
{
    Json embedding = Json::array();
    // The values are repeatable and stay within 0.05 of zero: i = 0 gives 0, i = 1 about 0.0181.
    for (int i = 0; i < dimensions; ++i)
        embedding.push_back(std::sin(i * 0.37) * 0.05);
    // The records below read only data, and in it index and embedding; the other fields are still
    // text to parse.
    const Json reply = {
        {"object", "list"},
        {"data", Json::array({{{"object", "embedding"}, {"index", 0}, {"embedding", embedding}}})},
        {"model", "text-embedding-3-large"},
        {"usage", {{"prompt_tokens", 812}, {"total_tokens", 812}}},
    };
    return writeJson(reply);
}

// The shape of the reply as a client's wire records would read it.
struct EmbeddingData
{
    qint64 index = 0;
    std::vector<float> embedding;

    static EmbeddingData fromJson(const Json &json)
    {
        // Aggregate initialization: the order here must match the order of the fields.
        return {required<qint64>(json, "index"), required<std::vector<float>>(json, "embedding")};
    }
    Json toJson() const { return {{"index", index}, {"embedding", embedding}}; }
};

struct EmbeddingsReply
{
    std::vector<EmbeddingData> data;

    static EmbeddingsReply fromJson(const Json &json) { return {required<std::vector<EmbeddingData>>(json, "data")}; }
    Json toJson() const { return {{"data", encodeJson(data)}}; }
};

std::vector<float> firstEmbedding(const QByteArray &text)
{
    auto reply = decodeJsonText<EmbeddingsReply>(text);
    // front() on an empty vector is undefined, so an empty data list throws instead.
    if (reply.data.empty())
        throw JsonError("no embedding");
    // A member of a local is not moved implicitly; without std::move all 1536 floats would be
    // copied.
    return std::move(reply.data.front().embedding);
}

void BM_DecodeEmbeddingsReply(benchmark::State &state)
{
    const QByteArray text = embeddingsReply();
    for (auto _ : state) {
        std::vector<float> embedding = firstEmbedding(text);
        benchmark::DoNotOptimize(embedding.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeEmbeddingsReply);

void BM_ParseEmbeddingsReply(benchmark::State &state)
{
    const QByteArray text = embeddingsReply();
    for (auto _ : state) {
        Json reply = parseJson(text);
        benchmark::DoNotOptimize(reply);
    }
    // Counts input bytes as the decode benchmark does, so their throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseEmbeddingsReply);

} // namespace

BENCHMARK_MAIN();
