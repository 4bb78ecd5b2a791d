#include "Doveraz/Index/IndexCache.h"

#include "Doveraz/Index/IndexCacheMetadata.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QThreadPool>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <stop_token>

namespace doveraz {

using namespace vectorstore;

// ---- disk cache ---------------------------------------------------------------------

namespace {

const QString cacheErrorDomain = QStringLiteral("Doveraz.IndexCache");
const QString metadataFileName = QStringLiteral("metadata.json");
const QString indexFileName = QStringLiteral("index.usearch");

[[noreturn]] void cacheFailure(int code, const QString &message)
{
    throw Error(cacheErrorDomain, code, message);
}

// The index file as a restore reads it: opened once, so that its size, its
// checksums and the index made of it are all of one file, whatever a save
// renames over its path meanwhile.
class RestoredIndexFile
{
public:
    explicit RestoredIndexFile(const QString &path)
        : m_path(path)
        , m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        struct stat status {};
        if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (m_descriptor >= 0)
                ::close(m_descriptor);
            cacheFailure(4, QStringLiteral("Cannot read %1: %2").arg(path, reason));
        }
        m_size = qint64(status.st_size);
    }
    ~RestoredIndexFile() { ::close(m_descriptor); }
    RestoredIndexFile(const RestoredIndexFile &) = delete;
    RestoredIndexFile &operator=(const RestoredIndexFile &) = delete;

    const QString &path() const { return m_path; }
    int descriptor() const { return m_descriptor; }
    qint64 size() const { return m_size; }

private:
    QString m_path;
    int m_descriptor;
    qint64 m_size = 0;
};

// Checks that the index file is the one the metadata was written with. The
// slices' checksums of the usual size are being worked out meanwhile on other
// threads; slices of another size, or the whole file's checksum that caches
// written before name, are worked out here.
void checkIndexFile(const IndexCacheMetadata &metadata, const RestoredIndexFile &file,
    std::future<QStringList> &slices, std::stop_source &stopSlices)
{
    if (!metadata.indexFile)
        return;
    const IndexCacheMetadata::IndexFile &named = *metadata.indexFile;
    bool same = false;
    const bool usualSlices = !named.sliceDigests.isEmpty() && named.sliceBytes == IndexCacheMetadata::checksumSliceBytes;
    if (!usualSlices)
        stopSlices.request_stop();   // worked out here instead
    if (usualSlices && slices.valid()) {
        same = slices.get() == named.sliceDigests;
    } else if (!named.sliceDigests.isEmpty()) {
        same = IndexCacheMetadata::sliceDigests(file.descriptor(), file.path(), file.size(), named.sliceBytes)
            == named.sliceDigests;
    } else {
        same = IndexCacheMetadata::fileDigest(file.descriptor(), file.path(), named.checksum) == named.digest;
    }
    if (!same)
        cacheFailure(3, QStringLiteral("The index file is not the one its metadata was saved with."));
}

// The index file opened in place with the vector length its own header
// names, started before the metadata is read: the layout check takes about as
// long as the metadata's decoding, beside which it runs. Used only where the
// metadata names that length too; its failure counts only then.
struct EarlyView
{
    std::uint32_t dimensions = 0;
    std::future<std::unique_ptr<USearchIndex>> index;
};

std::optional<EarlyView> startEarlyView(const RestoredIndexFile &file)
{
    // The file begins with the vectors' count and the bytes of one vector.
    std::uint32_t counts[2] = {};
    if (::pread(file.descriptor(), counts, sizeof counts, 0) != ssize_t(sizeof counts) || counts[1] == 0
        || counts[1] % sizeof(float) != 0)
        return std::nullopt;
    EarlyView early;
    early.dimensions = counts[1] / std::uint32_t(sizeof(float));
    early.index = std::async(std::launch::async, [descriptor = file.descriptor(), dimensions = early.dimensions] {
        auto vectors = USearchIndex::make(USearchMetric::cos, dimensions, connectivity, USearchScalar::f32);
        vectors->view(descriptor);
        return vectors;
    });
    return early;
}

// The facts the caller asks for, checked before anything costly.
void checkRequirements(const IndexCacheMetadata &metadata, const IndexCache::CacheRequirements &required)
{
    if (required.dimensions && metadata.dimensions != *required.dimensions)
        cacheFailure(10, QStringLiteral("The cache holds vectors of %1 numbers; searches ask for %2.")
                             .arg(n(metadata.dimensions), n(*required.dimensions)));
    // Asked of every file as the map was read.
    if (!metadata.filesInsideFolder)
        cacheFailure(11, QStringLiteral("The cache names a file outside the project folder."));
}

// The whole metadata file, mapped where the platform allows: at project size
// it is megabytes of map, read once. Every file it names is asked whether it
// lies in the folder, if one is given.
IndexCacheMetadata readMetadata(const QString &path, const QString &folder)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        cacheFailure(4, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const qint64 size = file.size();
    if (const uchar *mapped = size > 0 ? file.map(0, size) : nullptr)
        return IndexCacheMetadata::decode(QByteArrayView(mapped, size), folder);
    return IndexCacheMetadata::decode(file.readAll(), folder);
}

// A save writes the index under a name of its own and holds a lock on that
// file until it is renamed into place: a file of that name that nobody holds
// was left by a writer that died (a crash, a kill), and at project size it
// is hundreds of MB. The lock is the kernel's, so it goes with the process.
const QString newIndexFilter = indexFileName + QStringLiteral(".*.new");

bool sameFile(int fd, const QByteArray &path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

class NewIndexFile
{
public:
    explicit NewIndexFile(const QString &folder)
    {
        // A cleaner may take a fresh name's file between its creation and its
        // lock; then the name is given up for another.
        for (int attempt = 0; attempt < 8 && m_fd < 0; ++attempt) {
            m_path = folder + QLatin1Char('/') + indexFileName + QLatin1Char('.') + uuidText(QUuid::createUuid())
                + QStringLiteral(".new");
            const QByteArray name = QFile::encodeName(m_path);
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                cacheFailure(12, QStringLiteral("Cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, name))
                m_fd = fd;
            else
                ::close(fd);
        }
        if (m_fd < 0)
            cacheFailure(12, QStringLiteral("Cannot hold a new index file in %1.").arg(folder));
    }
    ~NewIndexFile()
    {
        QFile::remove(m_path);   // nothing there after the rename
        ::close(m_fd);
    }
    NewIndexFile(const NewIndexFile &) = delete;
    NewIndexFile &operator=(const NewIndexFile &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// Removes the new index files of the folder that no live writer holds.
void removeAbandonedIndexFiles(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({newIndexFilter}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) {
            if (::unlink(path.constData()) == 0)
                Console::line(QStringLiteral("ℹ️ Removed an unfinished index cache file: ") + name);
        }
        ::close(fd);
    }
}

} // namespace

std::optional<QString> IndexCache::cacheDirectory(const QUuid &projectId)
{
    // The user's cache folder: backups skip it and cache cleaners find it. A
    // cache left in the data folder by an earlier version is not looked for;
    // the index is built afresh.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return std::nullopt;
    return base + QStringLiteral("/com.yourapp.doveraz/ProjectCache/") + uuidText(projectId);
}

std::shared_ptr<SemanticIndex> IndexCache::loadCache(const QUuid &projectId, const QDateTime &now,
    const CacheRequirements &required)
{
    const std::optional<QString> folder = cacheDirectory(projectId);
    if (!folder)
        return nullptr;
    const QString metadataPath = *folder + QLatin1Char('/') + metadataFileName;
    const QString indexPath = *folder + QLatin1Char('/') + indexFileName;
    removeAbandonedIndexFiles(*folder);
    if (!QFileInfo::exists(metadataPath) || !QFileInfo::exists(indexPath))
        return nullptr;

    try {
        const RestoredIndexFile indexFile(indexPath);
        // The slices' checksums are worked out from the start, beside the
        // metadata's decoding and the index check, each of which takes about as
        // long; a restore that ends before they are needed stops them (the
        // future's end waits for the reads under way).
        std::stop_source stopSlices;
        std::future<QStringList> slices = std::async(std::launch::async,
            [&indexFile, stop = stopSlices.get_token()] {
                return IndexCacheMetadata::sliceDigests(indexFile.descriptor(), indexFile.path(), indexFile.size(),
                    IndexCacheMetadata::checksumSliceBytes, stop);
            });
        const auto stopUnneededSlices = qScopeGuard([&] { stopSlices.request_stop(); });
        std::optional<EarlyView> early = startEarlyView(indexFile);
        const IndexCacheMetadata metadata = readMetadata(metadataPath, required.projectRoot);

        const double ageHours = double(metadata.timestamp.msecsTo(now)) / 1000.0 / 3600.0;
        if (ageHours > cacheLifetimeHours) {
            Console::line(QStringLiteral("⚠️ Cache expired (") + QString::asprintf("%.1f", ageHours)
                + QStringLiteral(" hours old). Rebuilding."));
            return nullptr;
        }
        if (metadata.dimensions <= 0 || metadata.dimensions > std::numeric_limits<std::uint32_t>::max())
            cacheFailure(5, QStringLiteral("The recorded vector length %1 is not usable.").arg(n(metadata.dimensions)));
        checkRequirements(metadata, required);
        if (metadata.indexFile && metadata.indexFile->size != indexFile.size())
            cacheFailure(3, QStringLiteral("The index file is not the one its metadata was saved with."));

        // Mapped, not copied: the restore costs the checks, not a copy of every
        // vector. The file's own structure is checked here too, so a damaged
        // file is refused whatever its checksum says.
        if (metadata.indexFile && metadata.indexFile->dimensions != metadata.dimensions)
            cacheFailure(2, QStringLiteral("The metadata names two vector lengths."));
        std::unique_ptr<USearchIndex> vectors;
        try {
            if (early && early->dimensions == metadata.dimensions) {
                vectors = early->index.get();
            } else {
                vectors = USearchIndex::make(USearchMetric::cos, std::uint32_t(metadata.dimensions), connectivity,
                    USearchScalar::f32);
                vectors->view(indexFile.descriptor());
            }
        } catch (...) {
            // Another save's index file is named as such, not by what is wrong inside it.
            checkIndexFile(metadata, indexFile, slices, stopSlices);
            throw;
        }
        checkIndexFile(metadata, indexFile, slices, stopSlices);
        if (vectors->size() != std::size_t(metadata.fileMap.size()))
            cacheFailure(6, QStringLiteral("The index file holds %1 vectors, its metadata names %2 keys.")
                                .arg(n(vectors->size()), n(metadata.fileMap.size())));

        const int files = metadata.fileCount >= 0 ? metadata.fileCount : distinctFiles(metadata.fileMap);
        Console::line(QStringLiteral("✅ Loaded cached index (%1 files)").arg(n(files)));
        // Queries are embedded by the model the cached vectors came from.
        return SemanticIndex::make(std::move(vectors), metadata.fileMap,
            metadata.embeddingModel.isEmpty() ? SemanticIndex::defaultEmbeddingModel : metadata.embeddingModel);
    } catch (...) {
        Console::line(QStringLiteral("❌ Failed to load cache: ") + describe(std::current_exception()));
        return nullptr;
    }
}

namespace {

void writeCacheFiles(const QString &folder, const SemanticIndex &index)
{
    if (!QDir().mkpath(folder))
        cacheFailure(7, QStringLiteral("Cannot create the cache folder %1.").arg(folder));
    const QString metadataPath = folder + QLatin1Char('/') + metadataFileName;
    const QString indexPath = folder + QLatin1Char('/') + indexFileName;
    removeAbandonedIndexFiles(folder);
    // Its own name per save: two windows saving one project's cache never
    // write into each other's file.
    const NewIndexFile newIndex(folder);
    const QString &newIndexPath = newIndex.path();

    // Both files are written under other names and renamed into place; the
    // metadata names the index file's checksum, so the old index beside the new
    // metadata (after a failure between the two renames) is never taken for its pair.
    IndexCacheMetadata metadata;
    metadata.fileMap = index.save(QFile::encodeName(newIndexPath).toStdString());
    metadata.timestamp = QDateTime::currentDateTimeUtc();
    metadata.embeddingModel = index.embeddingModel();
    metadata.dimensions = index.dimensions();
    metadata.indexFile = IndexCacheMetadata::describeFile(newIndexPath, metadata.dimensions);

    try {
        writeFileAtomically(metadataPath, metadata.encode());
    } catch (const FileSystemError &error) {
        if (error.isDiskFull())
            throw;   // said below as a full disk
        cacheFailure(8, QStringLiteral("Cannot write %1: %2").arg(metadataPath, error.description()));
    }
    if (std::rename(QFile::encodeName(newIndexPath).constData(), QFile::encodeName(indexPath).constData()) != 0)
        cacheFailure(9, QStringLiteral("Cannot move the index file into place: %1").arg(
                            QString::fromLocal8Bit(std::strerror(errno))));
}

// The writers below report a full disk as the system's text for ENOSPC
// (USearch) or leave it in errno (the folder, the new file); the metadata
// write says so itself.
bool diskIsFull(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &fileError) {
        if (fileError.isDiskFull())
            return true;
    } catch (...) {
        // Not one of ours: the system's own words and errno tell below.
    }
    return errno == ENOSPC || describe(error).contains(QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

} // namespace

void IndexCache::saveCache(const QUuid &projectId, const SemanticIndex &index)
{
    const std::optional<QString> folder = cacheDirectory(projectId);
    if (!folder)
        return;
    errno = 0;
    try {
        writeCacheFiles(*folder, index);
    } catch (...) {
        if (diskIsFull(std::current_exception()))
            cacheFailure(13, QStringLiteral("the disk is full"));
        throw;
    }
    Console::line(QStringLiteral("✅ Saved semantic index cache for project ") + uuidText(projectId));
}

namespace {

void finishCacheWrites()
{
    IndexCache::cacheWriters().waitForDone();
}

} // namespace

QThreadPool &IndexCache::cacheWriters()
{
    static QThreadPool *const writers = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        qAddPostRoutine(finishCacheWrites);
        return pool;
    }();
    return *writers;
}

} // namespace doveraz
