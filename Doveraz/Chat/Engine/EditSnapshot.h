#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace doveraz {

// What a ticket's edit found in its files before it touched them, and what it
// wrote since, so that the edit is applied whole or not at all. Files are
// remembered byte for byte; a file that did not exist is remembered as absent,
// and putting it back means deleting it. Only files whose bytes are still the
// ones the edit wrote are put back: changes made by anyone else are kept. Nor
// is an edit written over a file changed since the edit read or wrote it: each
// write and restore checks the file as it replaces it (FileWriteGuard).
//
// Every file is checked against the project folder with links followed before
// it is read or written; the URLs themselves are kept as given.
class EditSnapshot
{
public:
    enum class Restore {
        // Before a retry: new files get their placeholder back.
        keepPlaceholders,
        // When the ticket ends unfinished: everything as it was, new files and
        // the folders made for them removed.
        original,
    };

    // rootPath: the project folder, a local path.
    explicit EditSnapshot(const QString &rootPath);

    // Whether the file, links followed, lies strictly inside the project folder.
    bool isInsideRoot(const QUrl &file) const;
    // Throws EditFileError for the first file that does not.
    void requireInsideRoot(const QList<QUrl> &files) const;

    bool isRemembered(const QUrl &file) const { return m_originals.contains(file); }
    // Remembers the file's bytes, or that it does not exist (once per file).
    // Throws EditFileError when it exists but cannot be read.
    void remember(const QUrl &file);
    // Writes the bytes atomically, creating missing folders; remembers the file
    // first. Throws EditFileError for an unreadable file or one changed since
    // the edit last read or wrote it, FileSystemError when the write fails.
    void write(const QUrl &file, const QByteArray &bytes);
    // As write(), for a requested new file; a retry starts from these bytes again.
    void writePlaceholder(const QUrl &file, const QByteArray &bytes);

    struct RestoreResult
    {
        QList<QUrl> restored;   // the files put back (or removed)
        QStringList problems;   // one line per file that could not be put back
        // Files the edit wrote (more than a placeholder) changed by someone
        // else since: left as they are, the edit maybe still in them.
        QList<QUrl> leftChanged;
    };
    // Puts the written files back (see Restore); a file changed by someone
    // else is left alone.
    RestoreResult restore(Restore mode);

    // The bytes of a file; none when it does not exist. Throws EditFileError
    // when it exists but cannot be read.
    static std::optional<QByteArray> readBytes(const QUrl &file);

private:
    void makeParentFolder(const QString &path);
    // Someone else's change found at a restore: from now on it is what this
    // file goes back to. Whether the edit had written more than a placeholder there.
    bool keepOthersChange(const QUrl &file, const std::optional<QByteArray> &current);

    QString m_canonicalRoot;
    QHash<QUrl, std::optional<QByteArray>> m_originals;
    QHash<QUrl, QByteArray> m_placeholders;
    // What the edit last put into each file it wrote, in the order first written.
    QList<QUrl> m_writtenOrder;
    QHash<QUrl, QByteArray> m_written;
    // Folders made for new files, outermost first.
    QStringList m_createdFolders;
};

} // namespace doveraz
