/*
 * Puts a shell script named git first on PATH, which logs its arguments, runs the real git and can
 * be made to wait before it answers. Test and script talk only through files in the temporary
 * directory: "hold" asks for a wait, "holding" shows that one is under way, "release" ends it and
 * "released" records that it is over. The methods here create, remove or look for these files.
 */
#include "support/FakeGit.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace doveraz::test {

FakeGit::FakeGit()
{
    // Looked up before PATH changes, so the script gets the real git's full path and does not call
    // itself.
    const QString realGit = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (realGit.isEmpty())
        throw std::runtime_error("git is not on PATH");
    const QString control = m_dir.path();
    QFile script(file(QStringLiteral("git")));
    if (!script.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the fake git");
    // The real git runs before the hold is looked at, so a held answer shows the repository as it
    // was before the wait. Renaming "hold" claims it: of two matching calls running at once, one
    // succeeds and the other goes on. The wait is at most 3000 rounds of 0.02 seconds, about 60
    // seconds plus overhead.
    script.write(QStringLiteral(
                     "#!/bin/sh\n"
                     "echo \"$*\" >> '%1/calls'\n"
                     "out=$('%2' \"$@\" 2>&1); code=$?\n"
                     "if [ -f '%1/hold' ]; then\n"
                     "  word=$(cat '%1/hold')\n"
                     "  case \" $* \" in *\" $word \"*)\n"
                     "    if mv '%1/hold' '%1/holding' 2>/dev/null; then\n"
                     "      n=0\n"
                     "      while [ ! -e '%1/release' ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done\n"
                     "      rm -f '%1/holding'; touch '%1/released'\n"
                     "    fi;;\n"
                     "  esac\n"
                     "fi\n"
                     "[ -n \"$out\" ] && printf '%s\\n' \"$out\"\n"
                     "exit $code\n")
                     .arg(control, realGit)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(control) + ':' + m_savedPath);
}

FakeGit::~FakeGit()
{
    release();
    qputenv("PATH", m_savedPath);
}

QString FakeGit::file(const QString &name) const
{
    return m_dir.path() + QLatin1Char('/') + name;
}

void FakeGit::holdNext(const QString &word) const
{
    // Markers left from an earlier hold go first: an old "release" would end the new wait at once,
    // and an old "released" would make wasReleased() true too early.
    QFile::remove(file(QStringLiteral("release")));
    QFile::remove(file(QStringLiteral("released")));
    QFile hold(file(QStringLiteral("hold.new")));
    if (!hold.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the hold file");
    hold.write(word.toUtf8());
    hold.close();
    // Whole or not at all: a git starting meanwhile never reads half a word.
    QFile::rename(hold.fileName(), file(QStringLiteral("hold")));
}

bool FakeGit::isHolding() const
{
    return QFile::exists(file(QStringLiteral("holding")));
}

void FakeGit::release() const
{
    // Opening for writing creates the file, and its existence is the whole signal.
    QFile(file(QStringLiteral("release"))).open(QIODevice::WriteOnly);
}

bool FakeGit::wasReleased() const
{
    return QFile::exists(file(QStringLiteral("released")));
}

QByteArray FakeGit::log() const
{
    QFile calls(file(QStringLiteral("calls")));
    return calls.open(QIODevice::ReadOnly) ? calls.readAll() : QByteArray();
}

int FakeGit::calls() const
{
    return int(log().count('\n'));
}

int FakeGit::calls(const QString &word) const
{
    // The spaces make it match whole arguments: "add" is found in "add -A" but not in "address". A
    // line counts once, however often the word occurs in it.
    const QByteArray padded = ' ' + word.toUtf8() + ' ';
    int count = 0;
    for (const QByteArray &line : log().split('\n'))
        count += (' ' + line + ' ').contains(padded) ? 1 : 0;
    return count;
}

} // namespace doveraz::test
