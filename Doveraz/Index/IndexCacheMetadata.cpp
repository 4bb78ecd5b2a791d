#include "Doveraz/Index/IndexCacheMetadata.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"

#include <QCryptographicHash>
#include <QFile>

#include <cmath>

namespace doveraz {

namespace {

// The reference date of the stored timestamps, 2001-01-01 00:00:00 UTC, in Unix seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;

double number(const Json &object, const char *key)
{
    return required<double>(object, key);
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
        set(file, "sha256", indexFile->sha256);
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

    const auto map = required<QMap<QString, QUrl>>(json, "fileMap");
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::optional<qint64> key = parseDecimalInteger(it.key());
        // Index keys are never negative.
        if (!key || *key < 0)
            throw JsonError("the key is not a non-negative integer", "fileMap." + it.key().toStdString());
        metadata.fileMap.insert(*key, it.value());
    }
    metadata.embeddingModel = required<QString>(json, "embeddingModel");
    metadata.dimensions = required<qint64>(json, "dimensions");
    if (const auto file = optional<Json>(json, "indexFile")) {
        try {
            metadata.indexFile = IndexFile{required<qint64>(*file, "size"), required<QString>(*file, "sha256"),
                required<qint64>(*file, "dimensions")};
        } catch (const JsonError &error) {
            throw error.inField("indexFile");
        }
    }
    return metadata;
}

IndexCacheMetadata::IndexFile IndexCacheMetadata::describeFile(const QString &path, qint64 dimensions)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw Error(QStringLiteral("Doveraz.IndexCache"), 1,
            QStringLiteral("Cannot read the index file %1: %2").arg(path, file.errorString()));
    return {file.size(), QString::fromLatin1(hash.result().toHex()), dimensions};
}

} // namespace doveraz
