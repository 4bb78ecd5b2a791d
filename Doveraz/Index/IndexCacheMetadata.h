#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace doveraz {

// "metadata.json" of a project's index cache: when it was saved, the key-to-
// file map of the index file beside it, the model and the vector length. It
// also describes the index file it was written with (size, checksums, vector
// length), so a load never pairs a map with another save's index. Files that
// lack that description are still read.
//
// The index file's checksums are XXH3-128: one of each slice of
// checksumSliceBytes, which a restore works out on several threads side by
// side, and one of the whole file, which caches written before name alone
// and which a restore of such a cache reads the whole file for on one thread
// (still written, so those versions still read a newer cache). Older caches
// yet name a SHA-256 of the whole file and are checked with it.
struct IndexCacheMetadata
{
    enum class Checksum { xxh3, sha256 };

    struct IndexFile
    {
        qint64 size = 0;
        Checksum checksum = Checksum::xxh3; // of the whole file
        QString digest; // lower-case hex
        // The XXH3-128 of each sliceBytes of the file in order (the last
        // slice may be shorter), lower-case hex; none in caches written before.
        qint64 sliceBytes = 0;
        QStringList sliceDigests;
        qint64 dimensions = 0;
        bool operator==(const IndexFile &) const = default;
    };

    // The slices a save describes: a restore hashes 20 of them for a
    // 100,000-vector index, enough to keep every helper busy.
    static constexpr qint64 checksumSliceBytes = qint64(32) << 20;

    QDateTime timestamp;
    SemanticIndex::FileMap fileMap;
    QString embeddingModel;
    qint64 dimensions = 0;
    std::optional<IndexFile> indexFile;
    // How many distinct files fileMap names, counted by decode as it reads the
    // map (a restore's console line says it); -1 when it was not counted.
    // Not written.
    int fileCount = -1;
    // Whether every file fileMap names lies below the folder decode was given
    // (relativePath of its local path is not empty), asked as the map is read;
    // true when it was given none. Not written.
    bool filesInsideFolder = true;

    // Compact JSON; "timestamp" in seconds since 2001-01-01 UTC.
    QByteArray encode() const;
    // Throws JsonError for a missing member, a wrong type, a key that is not a
    // decimal integer, a value that is not an absolute URL, or a slice list
    // that does not cover the file it describes. With a folder, also answers
    // filesInsideFolder.
    static IndexCacheMetadata decode(QByteArrayView json, const QString &folder = {});

    // Size and checksum of the file at path, with the slices' checksums for
    // XXH3, in one pass (a save's); throws Error when it cannot be read, or
    // when stop is requested before the whole file went through.
    static IndexFile describeFile(const QString &path, qint64 dimensions, Checksum checksum = Checksum::xxh3,
        std::stop_token stop = {});
    // The whole file's checksum, or each slice's, of the file of size bytes
    // open at descriptor (path names it in errors): what a restore checks the
    // very file it maps against. The slices are worked out by a few threads.
    // Throws as describeFile.
    static QString fileDigest(int descriptor, const QString &path, Checksum checksum, std::stop_token stop = {});
    static QStringList sliceDigests(int descriptor, const QString &path, qint64 size, qint64 sliceBytes,
        std::stop_token stop = {});
};

} // namespace doveraz
