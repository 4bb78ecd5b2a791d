#pragma once

#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace doveraz::test {

// Gives the process mounts of its own, so a test can mount a file system that
// nobody else sees and that goes with the process. Call it from a static
// initialiser of the test, before any thread exists: a thread started earlier
// keeps the old mounts. Without root it enters a user namespace of its own,
// where the process is root over its own files only. Returns why it cannot
// (no namespaces allowed here).
std::optional<QString> enterOwnMountNamespace();

// A small tmpfs mounted on a fresh temporary folder, for writes that run out
// of room. Needs enterOwnMountNamespace() to have succeeded.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes = 1024 * 1024);
    ~SmallDisk();

    // Why it could not be mounted; the folder is then an ordinary one.
    const std::optional<QString> &problem() const { return m_problem; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes every free byte with a filler file, so the next write of even one
    // byte finds no room; freeUp() removes it.
    void fill();
    void freeUp();

private:
    QTemporaryDir m_dir;
    std::optional<QString> m_problem;
    bool m_mounted = false;
};

} // namespace doveraz::test
