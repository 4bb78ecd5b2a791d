/*
 * Turns a project's file tree into labelled text pieces ready for embedding. prepareFileChunks
 * drives it: selectFiles flattens the tree and drops ignored, excluded and outside files in that
 * order, then each remaining file is read, cut by chunk and paired with its summary while the
 * totals add up. Nothing is kept between calls except the two constant exclusion lists. Selection
 * works on names and paths alone, so a file's text is read only after it has passed every filter.
 */
#include "Doveraz/Index/IndexFileSelection.h"

#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Index/SemanticVectorStorePrivate.h"
#include "Doveraz/Index/VectorStoreError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <functional>
#include <vector>

namespace doveraz {

using namespace vectorstore;
using SemanticVectorStore::Chunk;
using SemanticVectorStore::FileChunks;
using SemanticVectorStore::PreparedFiles;

namespace {

// A text of up to 400 lines stays whole. Longer ones are cut into windows of 300 lines that start
// 250 apart, so neighbours share 50 lines and code at a cut appears with context in both. The step
// must stay no larger than the window, or lines between windows would be lost.
constexpr int singleChunkLineLimit = 400;
constexpr int windowLines = 300;
constexpr int windowStep = 250;

bool isNewline(char16_t c)
{
    // CR and LF each count by themselves, so a CR LF pair in the text ends two lines, the second
    // one empty. Counting and splitting in chunk both rely on this test and so agree on the number
    // of lines.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString pathExtension(const QString &name)
{
    // A dot in first place does not start an extension: ".png" gives an empty string, while
    // "a.tar.gz" gives "gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The root's URL text up to and including its last "/": the prefix every
// file of the project shares.
QString rootPrefix(const QUrl &root)
{
    // A root ending in "/" is kept whole. Without that slash the root's last name is cut off, so
    // it stays part of the path the fragments are matched against.
    const QString text = urlString(root);
    return text.left(text.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// ---- selection and chunking ---------------------------------------------------

QList<FileItem> IndexFileSelection::flattenFiles(const FileItem &item)
{
    QList<FileItem> files;
    std::function<void(const FileItem &)> walk = [&](const FileItem &node) {
        // A node with children adds only what lies below it, so an empty folder adds nothing. One
        // without children whose path ends in "/" is a folder too and is skipped rather than taken
        // for a file.
        if (node.children) {
            for (const FileItem &child : *node.children)
                walk(child);
        } else if (!node.path().endsWith(QLatin1Char('/'))) {
            files.append(node);
        }
    };
    walk(item);
    return files;
}

const QSet<QString> &IndexFileSelection::excludedExtensions()
{
    // Entries are lower case and without the dot, because isExcluded looks up the lowered
    // extension as it is.
    static const QSet<QString> extensions{QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
        QStringLiteral("zip"), QStringLiteral("lock"), QStringLiteral("ico"), QStringLiteral("xml"),
        QStringLiteral("dill"), QStringLiteral("svg"), QStringLiteral("car"), QStringLiteral("xcprivacy"),
        QStringLiteral("xcconfig"), QStringLiteral("pbxproj"), QStringLiteral("resolved"), QStringLiteral("podspec"),
        QStringLiteral("xcworkspacedata"), QStringLiteral("ttf"), QStringLiteral("db"), QStringLiteral("jar"),
        QStringLiteral("dat"), QStringLiteral("modulemap"), QStringLiteral("gif"), QStringLiteral("mp4"),
        QStringLiteral("mov"), QStringLiteral("pdf"), QStringLiteral("a"), QStringLiteral("o"),
        QStringLiteral("framework"), QStringLiteral("dylib"), QStringLiteral("exe"), QStringLiteral("dll"),
        QStringLiteral("tar"), QStringLiteral("gz"), QStringLiteral("rar")};
    return extensions;
}

const QStringList &IndexFileSelection::excludedPathFragments()
{
    // Plain substrings of the lowered path, so entries must be lower case. Slashes on both sides
    // tie an entry to a whole folder name: "/build/" does not match "/rebuild/", whereas
    // "build/ios" also matches "/rebuild/ios".
    static const QStringList fragments{QStringLiteral("/build/"), QStringLiteral("generatedpluginregistrant"),
        QStringLiteral(".xcworkspace"), QStringLiteral(".framework"), QStringLiteral(".bundle"),
        QStringLiteral("_codesignature"), QStringLiteral(".xcshareddata"), QStringLiteral("iphonesimulator"),
        QStringLiteral(".nib"), QStringLiteral("/pods/"), QStringLiteral("/windows/"), QStringLiteral("/linux/"),
        QStringLiteral("/macos/"), QStringLiteral("bible.dart"), QStringLiteral("/ios/runner/"),
        QStringLiteral("build/ios"), QStringLiteral("xcbuilddata"), QStringLiteral("xcuserdata"),
        QStringLiteral("assets.xcassets"), QStringLiteral("__pycache__"), QStringLiteral("/node_modules/"),
        QStringLiteral("/.venv/"), QStringLiteral("/venv/"), QStringLiteral("/env/"), QStringLiteral("/.build/"),
        QStringLiteral("/.swiftpm/"), QStringLiteral("/carthage/"), QStringLiteral("/target/"),
        QStringLiteral("/.gradle/"), QStringLiteral("/.mvn/"), QStringLiteral("/.dart_tool/"),
        QStringLiteral("/.packages/"), QStringLiteral("/vendor/")};
    return fragments;
}

bool IndexFileSelection::isInsideProject(const QUrl &file, const QUrl &projectRoot)
{
    if (file.isLocalFile() && projectRoot.isLocalFile() && isInsideFolder(file.toLocalFile(), projectRoot.toLocalFile()))
        return true;
    Console::line(QStringLiteral("⚠️ File outside the project folder left out: ") + fileName(file));
    return false;
}

bool IndexFileSelection::isExcluded(const QUrl &file, const QUrl &projectRoot)
{
    const QString name = fileName(file).toLower();
    if (excludedExtensions().contains(pathExtension(name)))
        return true;
    if (name == QLatin1String("analysis_options.yaml"))
        return true;

    // Matching the whole URL would drop every file of a project that merely
    // lies below a folder named build, env or vendor.
    const QString text = urlString(file);
    const QString prefix = rootPrefix(projectRoot);
    // The "/" put in front lets a fragment such as "/build/" match a folder directly below the
    // root. A file that does not share the prefix is matched by its whole URL.
    const QString inProject = text.startsWith(prefix) ? QLatin1Char('/') + text.mid(prefix.size()) : text;
    const QString lowered = inProject.toLower();
    for (const QString &fragment : excludedPathFragments()) {
        if (lowered.contains(fragment))
            return true;
    }
    return false;
}

QList<SemanticVectorStore::Chunk> IndexFileSelection::chunk(const QString &text, const QUrl &file)
{
    const QString name = fileName(file);
    qsizetype separators = 0;
    for (const QChar c : text) {
        if (isNewline(c.unicode()))
            ++separators;
    }
    // Lines are one more than separators, so a closing newline counts as one further, empty line.
    // Empty text also ends here, as a single piece holding just the label.
    if (separators + 1 <= singleChunkLineLimit)
        return {{QStringLiteral("File: ") + name + QStringLiteral("\n\n") + text, 0}};

    // The views point into text and copy nothing; the characters are copied only when a window is
    // put together.
    std::vector<QStringView> lines;
    lines.reserve(std::size_t(separators + 1));
    const QStringView view(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (isNewline(view[i].unicode())) {
            lines.push_back(view.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.push_back(view.mid(start));

    const qsizetype lineCount = qsizetype(lines.size());
    QList<Chunk> chunks;
    for (qsizetype first = 0, index = 0;; first += windowStep, ++index) {
        // For 800 lines the windows are 0 to 300, 250 to 550 and 500 to 800, end excluded. The
        // label counts from 1, the stored index from 0.
        const qsizetype end = std::min(first + windowLines, lineCount);
        QString chunkText = QStringLiteral("File: ") + name + QStringLiteral(" [chunk ") + QString::number(index + 1)
            + QStringLiteral("]\n\n");
        // Adds up the final length first, so the string is allocated once; one newline per line is
        // one more than the joins need.
        qsizetype length = chunkText.size();
        for (qsizetype line = first; line < end; ++line)
            length += lines[std::size_t(line)].size() + 1;
        chunkText.reserve(length);
        for (qsizetype line = first; line < end; ++line) {
            if (line > first)
                chunkText += QLatin1Char('\n');
            chunkText += lines[std::size_t(line)];
        }
        chunks.append({std::move(chunkText), int(index)});
        // Stops at the first window that reaches the last line. With 800 lines, a further one from
        // 750 would only repeat lines the third already holds.
        if (first + windowLines >= lineCount)
            break;
    }
    return chunks;
}

QString IndexFileSelection::readText(const QUrl &file)
{
    try {
        return readTextFile(file.toLocalFile());
    } catch (const FileSystemError &) {
        // An unreadable file does not stop the run: chunk turns the empty text into one piece with
        // only the label, which still counts towards the total.
        return {};
    }
}

QList<FileItem> vectorstore::selectFiles(const FileItem &root, const QList<GitIgnoreRule> &rules)
{
    QList<FileItem> files = IndexFileSelection::flattenFiles(root);
    if (!rules.isEmpty()) {
        const qsizetype before = files.size();
        const GitIgnoreMatcher ignore(rules);
        files.removeIf([&](const FileItem &file) { return ignore.isIgnored(file.localPath(), false); });
        if (const qsizetype dropped = before - files.size(); dropped > 0)
            Console::line(QStringLiteral("🚫 Gitignore filtered %1 files").arg(n(dropped)));
    }
    const QUrl rootUrl = root.url();
    // Runs before the check for outside files, which prints a line for each file it drops, so
    // files excluded anyway are not reported there.
    files.removeIf([&](const FileItem &file) { return IndexFileSelection::isExcluded(file.url(), rootUrl); });
    // A link that leads out of the project would send the file it names.
    files.removeIf([&](const FileItem &file) { return !IndexFileSelection::isInsideProject(file.url(), rootUrl); });
    if (files.isEmpty())
        throw VectorStoreError::noFiles();
    Console::line(QStringLiteral("📂 Indexing %1 files").arg(n(files.size())));
    return files;
}

std::optional<QString> vectorstore::summaryFor(const QHash<QUrl, QString> &summaries, const QUrl &file)
{
    if (summaries.isEmpty())
        return std::nullopt;
    const auto found = summaries.constFind(file);
    // Tells a file without a summary from one whose summary is an empty string; prepareFileChunks
    // leaves it to hasSummary which of them count.
    return found != summaries.constEnd() ? std::optional<QString>(*found) : std::nullopt;
}

void vectorstore::reportChunkTotals(int chunkTotal, int summaryCount)
{
    Console::line(QStringLiteral("📦 Total chunks to embed: %1 (+ %2 standalone summaries = %3 vectors)")
                      .arg(n(chunkTotal), n(summaryCount), n(chunkTotal + summaryCount)));
}

SemanticVectorStore::PreparedFiles IndexFileSelection::prepareFileChunks(const FileItem &root,
    const QList<GitIgnoreRule> &rules, const QHash<QUrl, QString> &summaries)
{
    const QList<FileItem> files = selectFiles(root, rules);
    PreparedFiles prepared;
    prepared.files.reserve(files.size());
    for (const FileItem &file : files) {
        const QUrl url = file.url();
        FileChunks entry{file, chunk(readText(url), url), summaryFor(summaries, url)};
        // The totals are taken before entry is moved into the list, since its chunks cannot be
        // relied on afterwards.
        prepared.chunkTotal += int(entry.chunks.size());
        if (hasSummary(entry.summary))
            ++prepared.summaryCount;
        prepared.files.append(std::move(entry));
    }
    reportChunkTotals(prepared.chunkTotal, prepared.summaryCount);
    return prepared;
}

} // namespace doveraz
