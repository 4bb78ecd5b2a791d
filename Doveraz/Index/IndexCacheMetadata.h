#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>
#include <stop_token>

namespace doveraz {

// "metadata.json" of a project's index cache: when it was saved, the key-to-
// file map of the index file beside it, the model and the vector length. It
// also describes the index file it was written with (size, checksum, vector
// length), so a load never pairs a map with another save's index. Files that
// lack that description are still read.
//
// The checksum is XXH3-128, which hashes as fast as the file can be read; a
// restore reads the whole index file once for it. Caches written before name a
// SHA-256 instead and are still checked with it.
struct IndexCacheMetadata
{
    enum class Checksum { xxh3, sha256 };

    struct IndexFile
    {
        qint64 size = 0;
        Checksum checksum = Checksum::xxh3;
        QString digest; // lower-case hex
        qint64 dimensions = 0;
        bool operator==(const IndexFile &) const = default;
    };

    QDateTime timestamp;
    SemanticIndex::FileMap fileMap;
    QString embeddingModel;
    qint64 dimensions = 0;
    std::optional<IndexFile> indexFile;
    // How many distinct files fileMap names, counted by decode as it reads the
    // map (a restore's console line says it); -1 when it was not counted.
    // Not written.
    int fileCount = -1;

    // Compact JSON; "timestamp" in seconds since 2001-01-01 UTC.
    QByteArray encode() const;
    // Throws JsonError for a missing member, a wrong type, a key that is not a
    // decimal integer or a value that is not an absolute URL.
    static IndexCacheMetadata decode(QByteArrayView json);

    // Size and checksum of the file at path; throws Error when it cannot be
    // read, or when stop is requested before the whole file went through.
    static IndexFile describeFile(const QString &path, qint64 dimensions, Checksum checksum = Checksum::xxh3,
        std::stop_token stop = {});
};

} // namespace doveraz
