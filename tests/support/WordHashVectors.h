#pragma once

// The test backend's embeddings: a text's normalised hashed bag of words.
// Header-only and Qt-free, so the benchmarks and index tests make the same
// vectors the backend serves without a server.

#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace doveraz::test {

inline std::uint64_t fnv1a(const std::string &word)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : word) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Words are runs of letters and digits, lower-cased; each adds ±1 to one
// bucket. Texts that share words point the same way; a text of a few words
// has only a few non-zero components.
inline std::vector<float> bagOfWords(const std::string &text, int dimensions)
{
    std::vector<float> vector(std::size_t(dimensions), 0.0f);
    std::string word;
    auto flush = [&] {
        if (word.empty())
            return;
        const std::uint64_t hash = fnv1a(word);
        vector[hash % std::uint64_t(dimensions)] += (hash >> 63) ? -1.0f : 1.0f;
        word.clear();
    };
    for (unsigned char c : text) {
        if (std::isalnum(c))
            word += char(std::tolower(c));
        else
            flush();
    }
    flush();
    double norm = 0;
    for (float x : vector)
        norm += double(x) * x;
    if (norm == 0) {
        vector[0] = 1.0f;
        return vector;
    }
    for (float &x : vector)
        x = float(x / std::sqrt(norm));
    return vector;
}

// Texts shaped like the pieces of a source project, for word-hashed vectors:
// every piece mostly repeats the words all code shares (a few dozen keywords
// and names, by a falling frequency), plus the words of its file and of its
// file's topic. The same numbers give the same text.
class CodeLikeTexts
{
public:
    explicit CodeLikeTexts(std::uint32_t topics = 40, std::uint64_t seed = 5)
        : m_topics(topics)
        , m_seed(seed)
    {
    }

    std::string piece(std::uint64_t file, std::uint64_t piece, int words = 400) const
    {
        static const char *const common[] = {"let", "self", "return", "func", "var", "if", "guard", "else", "value",
            "string", "int", "private", "static", "struct", "class", "view", "state", "model", "init", "case",
            "switch", "for", "in", "true", "false", "nil", "try", "await", "async", "throws", "import", "public",
            "some", "body", "text", "data", "url", "error", "result", "count", "index", "item", "items", "name",
            "id", "type", "list", "map", "key", "file", "path", "update", "load", "save", "config", "request",
            "response", "task", "main", "button", "label", "action", "color", "font", "padding", "frame"};
        constexpr std::size_t commonCount = sizeof common / sizeof *common;
        std::mt19937_64 random(mix(mix(file) ^ (piece + 1)));
        std::uniform_real_distribution<double> unit;
        std::string text = "File: file" + std::to_string(file) + ".swift [chunk " + std::to_string(piece + 1) + "]\n";
        const std::uint64_t topic = mix(file) % m_topics;
        for (int w = 0; w < words; ++w) {
            const double pick = unit(random);
            if (pick < 0.7) {
                // Word r of the shared words comes about 1/(r+1) as often as the first.
                const double u = unit(random);
                text += common[std::size_t(std::pow(double(commonCount + 1), u)) - 1];
            } else if (pick < 0.88) {
                text += "f" + std::to_string(file) + "w" + std::to_string(random() % 24);
            } else {
                text += "t" + std::to_string(topic) + "w" + std::to_string(random() % 40);
            }
            text += (w % 12 == 11) ? "\n" : " ";
        }
        return text;
    }

private:
    std::uint64_t mix(std::uint64_t x) const
    {
        x ^= m_seed;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    std::uint32_t m_topics;
    std::uint64_t m_seed;
};

} // namespace doveraz::test
