#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace doveraz::test {

// A real git repository in a fresh temporary folder, removed with the object.
// It has a user name and e-mail of its own and no signing, so commits work in a
// bare test HOME. Failures throw std::runtime_error with git's output, which
// QtTest reports as the failing test's message.
class TempGitRepo
{
public:
    // initialise false: just the empty folder (for "not a repository" cases).
    explicit TempGitRepo(bool initialise = true);

    QString path() const;
    QUrl url() const;
    QString filePath(const QString &relative) const;

    // Writes a file below the repository, creating its folders.
    void writeFile(const QString &relative, const QByteArray &content) const;
    void removeFile(const QString &relative) const;
    QByteArray readFile(const QString &relative) const;

    // Runs git in the repository (or in a folder below it) and returns its
    // output (both streams); throws when git fails.
    QString git(const QStringList &arguments, const QString &subfolder = {}) const;
    void add(const QStringList &relatives) const;
    void commitAll(const QString &message) const;
    void move(const QString &from, const QString &to) const;

private:
    QTemporaryDir m_dir;
};

} // namespace doveraz::test
