#include "support/TempGitRepo.h"

#include "Platform/Foundation/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace doveraz::test {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

TempGitRepo::TempGitRepo(bool initialise)
    : m_dir(QDir::tempPath() + QStringLiteral("/doveraz-repo-XXXXXX"))
{
    if (!m_dir.isValid())
        fail(QStringLiteral("cannot create a temporary folder: ") + m_dir.errorString());
    if (!initialise)
        return;
    git({QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--initial-branch=main")});
    git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Doveraz Test")});
    git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("test@doveraz.invalid")});
    git({QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false")});
    // No garbage collection detached into the background: it would still be
    // writing in the folder while the destructor removes it.
    git({QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    git({QStringLiteral("config"), QStringLiteral("maintenance.auto"), QStringLiteral("false")});
}

QString TempGitRepo::path() const
{
    // Canonical, so paths compare equal to what git and the file system report
    // (the temporary folder may sit behind a link).
    return QFileInfo(m_dir.path()).canonicalFilePath();
}

QUrl TempGitRepo::url() const
{
    return QUrl::fromLocalFile(path() + QLatin1Char('/'));
}

QString TempGitRepo::filePath(const QString &relative) const
{
    return path() + QLatin1Char('/') + relative;
}

void TempGitRepo::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + target);
}

void TempGitRepo::removeFile(const QString &relative) const
{
    if (!QFile::remove(filePath(relative)))
        fail(QStringLiteral("cannot remove ") + relative);
}

QByteArray TempGitRepo::readFile(const QString &relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read ") + relative);
    return file.readAll();
}

QString TempGitRepo::git(const QStringList &arguments, const QString &subfolder) const
{
    ProcessRunner::Request request;
    request.program = QStringLiteral("git");
    request.arguments = arguments;
    request.workingDirectory = subfolder.isEmpty() ? path() : filePath(subfolder);
    // Nothing from the machine's own git configuration leaks into tests.
    request.environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    request.environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    try {
        const ProcessRunner::Result result = ProcessRunner::run(request);
        if (result.exitCode != 0)
            fail(QStringLiteral("git %1 failed: %2").arg(arguments.join(u' '), QString::fromUtf8(result.output)));
        return QString::fromUtf8(result.output);
    } catch (const ProcessRunner::Error &error) {
        fail(error.description());
    }
}

void TempGitRepo::add(const QStringList &relatives) const
{
    git(QStringList{QStringLiteral("add"), QStringLiteral("--")} + relatives);
}

void TempGitRepo::commitAll(const QString &message) const
{
    git({QStringLiteral("add"), QStringLiteral("--all")});
    git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), message});
}

void TempGitRepo::move(const QString &from, const QString &to) const
{
    git({QStringLiteral("mv"), from, to});
}

} // namespace doveraz::test
