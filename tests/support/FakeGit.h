#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace doveraz::test {

// A git first on PATH while the object lives: it logs every call and runs the
// real git. One call can be made slow on demand: holdNext(word) makes the next
// call whose arguments include word compute its answer and then wait, with the
// answer kept, until release(). A held call gives up after a minute, so a
// test that never releases fails instead of hanging.
class FakeGit
{
public:
    FakeGit();
    ~FakeGit();
    FakeGit(const FakeGit &) = delete;
    FakeGit &operator=(const FakeGit &) = delete;

    void holdNext(const QString &word) const;
    // A held call has computed its answer and waits.
    bool isHolding() const;
    void release() const;
    // The held call has given its answer.
    bool wasReleased() const;

    int calls() const;
    // Calls whose arguments include word.
    int calls(const QString &word) const;

private:
    QString file(const QString &name) const;
    QByteArray log() const;

    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

} // namespace doveraz::test
