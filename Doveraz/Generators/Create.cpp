/*
 * Holds the blocking steps for making a project on disk and for running outside tools. A project
 * name passes through checkedProjectName before projectFolder or writeConfig builds a path from it
 * under Documents. checkPathsFit can test the planned names against the file system's limits, and
 * MadeFolder deletes a folder handed to it unless keep() is called. For tools, findExecutable
 * turns a lookup into a path, runProcess runs a program and returns its decoded output, and
 * toolReason cuts such output down for display.
 */
#include "Doveraz/Generators/Create.h"

#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/FolderCreateError.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>

#include <climits>
#include <unistd.h>

namespace doveraz::Create {

namespace {

constexpr auto toolTimeLimit = std::chrono::minutes(10);

// Invalid UTF-8 anywhere gives an empty string, not text with replacement characters. Stateless
// makes a sequence cut off at the end count as an error too, instead of waiting for more bytes.
QString decodedOrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

QString jsonEscaped(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': escaped += QStringLiteral("\\\""); break;
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Folders commonly carry the execute permission as well, so isFile() is needed to rule them
    // out.
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

} // namespace

void createFolder(const QUrl &url, bool withIntermediateDirectories)
{
    if (!url.isLocalFile())
        throw FolderCreateError::notFileURL();
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path.isEmpty() || url.toLocalFile().isEmpty())
        throw FolderCreateError::emptyPath();
    QDir dir;
    if (withIntermediateDirectories) {
        // mkpath also succeeds when the folder already exists, while mkdir below fails then. An
        // existing folder is therefore an error only without intermediate directories.
        if (!dir.mkpath(path))
            throw FolderCreateError::createFailed(QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(path));
        return;
    }
    if (!dir.mkdir(path)) {
        // Looked up after the failure, merely to choose the message; mkdir itself decides whether
        // the folder could be made.
        const QString reason = QFileInfo::exists(path) ? QStringLiteral("The file \u201c%1\u201d already exists.")
                                                       : QStringLiteral("The folder \u201c%1\u201d could not be created.");
        throw FolderCreateError::createFailed(reason.arg(path));
    }
}

void writeTextFile(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            throw CreateUtilitiesError(1, QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved.").arg(url.toString()));
        writeFileAtomically(url.toLocalFile(), QByteArray());
    }
}

QString checkedProjectName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")
        || trimmed.contains(QLatin1Char('/')))
        throw CreateUtilitiesError::invalidAppName();
    // Trimming has already taken line breaks and tabs off the ends, so "app" followed by a line
    // break passes as "app", while a tab between two letters is refused.
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control)
            throw CreateUtilitiesError::invalidAppName();
    }
    return trimmed;
}

namespace {

// A limit of the file system at path's nearest folder that exists; fallback when it gives none.
long pathLimit(const QString &path, int limit, long fallback)
{
    // pathconf needs a path that exists, and the project folder may not exist yet. With
    // /home/me/Documents/New missing, the loop climbs one step and asks about /home/me/Documents.
    QString existing = path;
    while (!QFileInfo(existing).isDir()) {
        const QString up = QFileInfo(existing).absolutePath();
        // At the root, absolutePath() returns the same path again; without this test the loop
        // could run forever.
        if (up == existing)
            return fallback;
        existing = up;
    }
    const long value = ::pathconf(QFile::encodeName(existing).constData(), limit);
    // pathconf gives -1 both on an error and when there is no fixed limit, and either case takes
    // the fallback.
    return value > 0 ? value : fallback;
}

// what holds %1 for the name, shortened: a name this long is no help read in full.
[[noreturn]] void tooLong(const QString &what, const QString &name, qsizetype bytes, long allowed)
{
    constexpr int shown = 40;
    // A name of more than 40 characters is cut to 39 plus an ellipsis, so the quoted text never
    // exceeds 40.
    const QString quoted = name.size() > shown ? name.left(shown - 1) + QChar(0x2026) : name;
    throw CreateUtilitiesError(1, QStringLiteral("The project name is too long for the file system here: %1 would be "
                                                 "%2 bytes, and at most %3 fit. Choose a shorter name.")
                                      .arg(what.arg(quoted))
                                      .arg(bytes)
                                      .arg(allowed));
}

} // namespace

void checkPathsFit(const QString &folder, const QStringList &relativeFiles)
{
    const long nameMax = pathLimit(folder, _PC_NAME_MAX, NAME_MAX);
    const long pathMax = pathLimit(folder, _PC_PATH_MAX, PATH_MAX);
    // QSaveFile may write "<name>.XXXXXX" beside a file before renaming it into place.
    constexpr int temporary = 7;
    const QString project = QFileInfo(folder).fileName();
    // The limits count encoded bytes, not characters: in UTF-8 a precomposed "é" takes two.
    if (QFile::encodeName(project).size() > nameMax)
        tooLong(QStringLiteral("the folder name \u201c%1\u201d"), project, QFile::encodeName(project).size(), nameMax);
    for (const QString &file : relativeFiles) {
        const QStringList names = file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < names.size(); ++i) {
            // The last name is the file, which needs room for the temporary's suffix. With a limit
            // of 255, a file name may take 248 bytes and a folder name the full 255.
            const long allowed = i + 1 == names.size() ? nameMax - temporary : nameMax;
            if (QFile::encodeName(names[i]).size() > allowed)
                tooLong(QStringLiteral("the name \u201c%1\u201d"), names[i], QFile::encodeName(names[i]).size(), allowed);
        }
        // PATH_MAX counts the closing NUL.
        const qsizetype bytes = QFile::encodeName(folder + QLatin1Char('/') + file).size();
        // With a path limit of 4096, the longest path that passes has 4096 - 1 - 7 = 4088 bytes.
        if (bytes > pathMax - 1 - temporary)
            tooLong(QStringLiteral("the path of %1"), names.value(names.size() - 1), bytes, pathMax - 1 - temporary);
    }
}

MadeFolder::~MadeFolder()
{
    // The path is empty when nothing was made or keep() has cleared it. The test matters because
    // QDir takes an empty path for the current directory.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString projectFolder(const QString &name)
{
    const QString trimmed = checkedProjectName(name);
    const std::optional<QString> documents = documentsFolder();
    if (!documents)
        throw CreateUtilitiesError::noDocumentsFolder();
    return *documents + QLatin1Char('/') + trimmed;
}

QString configText(const QString &name)
{
    // Only the root entry depends on the name: "Shop" gives "Shop-vapor". Escaping keeps the text
    // valid JSON when the name holds a quote or a backslash.
    const QStringList lines{
        QStringLiteral("{"),
        QStringLiteral("  \"combined\": true,"),
        QStringLiteral("  \"projects\": ["),
        QStringLiteral("    {"),
        QStringLiteral("      \"name\":     \"backend\","),
        QStringLiteral("      \"platform\": \"swift\","),
        QStringLiteral("      \"root\":     \"%1-vapor\",").arg(jsonEscaped(name)),
        QStringLiteral("      \"include\":  [\"Sources/**/*.swift\"],"),
        QStringLiteral("      \"exclude\":  [\"Public/**/*.css\", \"Public/**/*.js\"]"),
        QStringLiteral("    }"),
        QStringLiteral("  ],"),
        QStringLiteral("  \"shared\": {"),
        QStringLiteral("    \"include\": [\"Shared/**/*.swift\", \"Shared/**/*.dart\"]"),
        QStringLiteral("  },"),
        QStringLiteral("  \"embeddingModel\": \"text-embedding-3-large\","),
        QStringLiteral("  \"neighborCount\": 50"),
        QStringLiteral("}"),
    };
    return lines.join(QLatin1Char('\n'));
}

bool writeConfig(const QString &name)
{
    // Blank is tested here because checkedProjectName would throw for it, and a blank name is
    // meant to answer false. Names such as "a/b" or ".." still throw further down.
    if (name.trimmed().isEmpty())
        return false;
    const std::optional<QString> documents = documentsFolder();
    if (!documents)
        return false;
    const QString folder = *documents + QLatin1Char('/') + checkedProjectName(name);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well: a dangling link also occupies the name.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        return false;
    // mkdir fails on a folder that appeared meanwhile: what it makes is ours.
    if (!QDir().mkdir(folder))
        throw CreateUtilitiesError(1, QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(folder));
    // The package folder the configuration names is the trimmed name's, the one the generator makes.
    writeFileAtomically(folder + QStringLiteral("/vederuv-avozir.json"), configText(name.trimmed()).toUtf8());
    return true;
}

QString toolReason(const QString &standardOutput, const QString &standardError)
{
    constexpr int lineCount = 4;
    constexpr int lineLength = 200;
    // Output that is only blanks or line breaks counts as empty, so a tool that writes just a
    // newline to standard error is still quoted from its standard output.
    const QString &said = standardError.trimmed().isEmpty() ? standardOutput : standardError;
    QStringList lines;
    for (const QString &line : said.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed.size() > lineLength ? trimmed.left(lineLength - 1) + QChar(0x2026) : trimmed);
    }
    // Keeps the tail: ten lines start at index 6 and leave the last four. With three lines the
    // difference is -1, and max() holds the start at 0.
    return lines.mid(std::max<qsizetype>(0, lines.size() - lineCount)).join(QLatin1Char('\n'));
}

ToolLookup ToolLookup::shellWhich(const QString &tool, QStringList candidates)
{
    // The tool's name is ours, never the user's: it may stand in the shell's text.
    const QString command = QStringLiteral("which ") + tool;
    // The lambda owns a copy of the command, since it runs later, when findExecutable calls it.
    return {[command] { return runProcess(QUrl::fromLocalFile(QStringLiteral("/bin/sh")), {QStringLiteral("-c"), command}); },
            std::move(candidates)};
}

std::optional<QUrl> findExecutable(const ToolLookup &lookup)
{
    // An empty std::function throws when called, so a lookup without one goes straight to its
    // candidates.
    if (lookup.which) {
        const ProcessOutput found = lookup.which();
        const QString path = found.standardOutput.trimmed();
        // Status 0 alone is not enough: the trimmed output must also name an executable file, or
        // the candidates are tried.
        if (found.status == 0 && isExecutableFile(path))
            return QUrl::fromLocalFile(path);
    }
    for (const QString &candidate : lookup.candidates) {
        if (isExecutableFile(candidate))
            return QUrl::fromLocalFile(candidate);
    }
    return std::nullopt;
}

QString extendedSearchPath(const std::optional<QString> &path, const QString &executable)
{
    // The default applies only when there is no path at all; an empty string is kept as given.
    const QString start = path.value_or(QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    QStringList added;
    for (const QString &folder : {QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin"),
                                  QFileInfo(executable).absolutePath()}) {
        if (!start.contains(folder) && !added.contains(folder))
            added.append(folder);
    }
    // New folders go last, so the given path keeps precedence. "/usr/bin:/bin" with the tool
    // /opt/x/run becomes "/usr/bin:/bin:/usr/local/bin:/opt/homebrew/bin:/opt/x". With nothing to
    // add, start is returned alone, because a trailing colon would be an empty entry, which stands
    // for the current directory.
    return added.isEmpty() ? start : start + QLatin1Char(':') + added.join(QLatin1Char(':'));
}

ProcessOutput runProcess(const QUrl &executable, const QStringList &arguments, const std::optional<QUrl> &workingDirectory)
{
    const QString tool = executable.isLocalFile() ? executable.toLocalFile() : executable.path();
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    ProcessRunner::Request request;
    request.program = QStringLiteral("/bin/sh");
    // The shell runs the next word as the program with the rest as its
    // arguments, each kept whole; it reads none of them as script. exec: the
    // tool takes the shell's place, so a tool killed by a signal is seen as
    // killed rather than as the shell's exit status 128 + N.
    request.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\""), tool} + arguments;
    if (workingDirectory)
        request.workingDirectory = workingDirectory->toLocalFile();
    if (!system.contains(QStringLiteral("HOME")))
        request.environment.insert(QStringLiteral("HOME"), QDir::homePath());
    // Keeps a missing PATH apart from an empty one, which extendedSearchPath treats differently.
    const std::optional<QString> path =
        system.contains(QStringLiteral("PATH")) ? std::optional<QString>(system.value(QStringLiteral("PATH"))) : std::nullopt;
    request.environment.insert(QStringLiteral("PATH"), extendedSearchPath(path, tool));
    request.timeLimit = toolTimeLimit;
    request.ownProcessGroup = true;
    // Keeps error text out of standardOutput, which findExecutable reads as a path, and lets
    // toolReason prefer one stream over the other.
    request.separateErrorOutput = true;
    const ProcessRunner::Result result = ProcessRunner::run(request);
    // Each stream is decoded by itself, so bytes that are not UTF-8 in one do not empty the other.
    // The exit code is passed on as it is, and the caller has to check it.
    return {result.exitCode, decodedOrEmpty(result.output), decodedOrEmpty(result.errorOutput)};
}

} // namespace doveraz::Create
