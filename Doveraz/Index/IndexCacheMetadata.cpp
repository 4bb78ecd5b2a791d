#include "Doveraz/Index/IndexCacheMetadata.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>

namespace doveraz {

namespace {

// The reference date of the stored timestamps, 2001-01-01 00:00:00 UTC, in Unix seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;

double number(const Json &object, const char *key)
{
    return required<double>(object, key);
}

// The member that names each checksum.
const char *checksumMember(IndexCacheMetadata::Checksum checksum)
{
    return checksum == IndexCacheMetadata::Checksum::xxh3 ? "xxh3" : "sha256";
}

[[noreturn]] void unreadable(const QString &path, const QFile &file)
{
    throw Error(QStringLiteral("Doveraz.IndexCache"), 1,
        QStringLiteral("Cannot read the index file %1: %2").arg(path, file.errorString()));
}

// Large reads straight into one buffer: the file is hundreds of megabytes at
// project size and goes through the hash once.
template<typename Feed> void readWhole(QFile &file, const QString &path, Feed feed)
{
    constexpr qint64 chunkBytes = qint64(4) << 20;
    const auto buffer = std::make_unique<char[]>(std::size_t(chunkBytes));
    for (;;) {
        const qint64 got = file.read(buffer.get(), chunkBytes);
        if (got < 0)
            unreadable(path, file);
        if (got == 0)
            return;
        feed(buffer.get(), std::size_t(got));
    }
}

QString xxh3Digest(QFile &file, const QString &path)
{
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        throw Error(QStringLiteral("Doveraz.IndexCache"), 10, QStringLiteral("Cannot start the index file's checksum."));
    readWhole(file, path, [&](const char *data, std::size_t size) { XXH3_128bits_update(state.get(), data, size); });
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof(canonical.digest)).toHex());
}

// A restore decodes a map of one entry per vector, 100,000 at project size:
// straight from the parsed document into a map filled in key order, each
// distinct URL parsed once (a file's chunks share it).
SemanticIndex::FileMap decodeFileMap(const Json &json)
{
    const auto member = json.find("fileMap");
    if (member == json.end())
        throw JsonError("required field is missing", "fileMap");
    if (!member->is_object())
        throw JsonError("expected an object", "fileMap");
    std::vector<std::pair<qint64, QUrl>> entries;
    entries.reserve(member->size());
    QHash<QString, QUrl> parsed;
    for (auto it = member->begin(); it != member->end(); ++it) {
        const std::optional<qint64> key = parseDecimalInteger(QString::fromStdString(it.key()));
        // Index keys are never negative.
        if (!key || *key < 0)
            throw JsonError("the key is not a non-negative integer", "fileMap." + it.key());
        if (!it->is_string())
            throw JsonError("expected a string", "fileMap." + it.key());
        const QString text = QString::fromStdString(it->get_ref<const std::string &>());
        auto known = parsed.constFind(text);
        if (known == parsed.constEnd()) {
            try {
                known = parsed.insert(text, decodeJson<QUrl>(*it));
            } catch (const JsonError &error) {
                throw error.inField(it.key()).inField("fileMap");
            }
        }
        entries.emplace_back(*key, *known);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    SemanticIndex::FileMap map;
    for (auto &[key, url] : entries)
        map.insert(map.cend(), key, std::move(url));
    return map;
}

QString sha256Digest(QFile &file, const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    readWhole(file, path, [&](const char *data, std::size_t size) { hash.addData(QByteArrayView(data, qsizetype(size))); });
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QByteArray IndexCacheMetadata::encode() const
{
    Json json = Json::object();
    set(json, "timestamp", double(timestamp.toMSecsSinceEpoch()) / 1000.0 - referenceDateUnixSeconds);
    Json map = Json::object();
    for (auto it = fileMap.cbegin(); it != fileMap.cend(); ++it)
        map[std::to_string(it.key())] = encodeJson(it.value());
    json["fileMap"] = std::move(map);
    set(json, "embeddingModel", embeddingModel);
    set(json, "dimensions", dimensions);
    if (indexFile) {
        Json file = Json::object();
        set(file, "size", indexFile->size);
        set(file, checksumMember(indexFile->checksum), indexFile->digest);
        set(file, "dimensions", indexFile->dimensions);
        json["indexFile"] = std::move(file);
    }
    return writeJson(json);
}

IndexCacheMetadata IndexCacheMetadata::decode(const QByteArray &text)
{
    const Json json = parseJson(text);
    IndexCacheMetadata metadata;
    const double seconds = number(json, "timestamp");
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12)
        throw JsonError("timestamp out of range", "timestamp");
    metadata.timestamp = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((seconds + referenceDateUnixSeconds) * 1000.0)), Qt::UTC);

    metadata.fileMap = decodeFileMap(json);
    metadata.embeddingModel = required<QString>(json, "embeddingModel");
    metadata.dimensions = required<qint64>(json, "dimensions");
    if (const auto file = optional<Json>(json, "indexFile")) {
        try {
            IndexFile described;
            described.size = required<qint64>(*file, "size");
            described.dimensions = required<qint64>(*file, "dimensions");
            if (const auto xxh3 = optional<QString>(*file, "xxh3")) {
                described.digest = *xxh3;
            } else {
                described.checksum = Checksum::sha256;
                described.digest = required<QString>(*file, "sha256");
            }
            metadata.indexFile = described;
        } catch (const JsonError &error) {
            throw error.inField("indexFile");
        }
    }
    return metadata;
}

IndexCacheMetadata::IndexFile IndexCacheMetadata::describeFile(const QString &path, qint64 dimensions,
    Checksum checksum)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        unreadable(path, file);
    IndexFile described;
    described.size = file.size();
    described.checksum = checksum;
    described.digest = checksum == Checksum::xxh3 ? xxh3Digest(file, path) : sha256Digest(file, path);
    described.dimensions = dimensions;
    return described;
}

} // namespace doveraz
