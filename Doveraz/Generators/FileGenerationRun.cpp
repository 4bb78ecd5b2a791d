/*
 * Turns queued file requests into files on disk in two passes: first a placeholder for each
 * request that may be written, then the texts the model returns for them. The message to the model
 * holds no prompt itself and points to the file headers, so the placeholders must be on disk
 * before the request starts. m_placeholders is filled in the first pass; the second uses it to
 * detect files changed in between, and the closing count uses it to find files that got no
 * content. run() wraps runSteps() so that one flush follows whichever way the steps end.
 */
#include "Doveraz/Generators/FileGenerationRun.h"

#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Generators/FileGenerationLog.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/FileWriteGuard.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace doveraz {

namespace {

const QString composedMessage =
    QStringLiteral("Create the code for the following files based on the prompts contained within their headers.");
const QString selectedText = QStringLiteral("User is requesting creation of new files.");
const QString reasoningEllipsis = QStringLiteral("...");

// The extension as the file browser names it: none for "README" or ".env".
QString pathExtension(const QString &fileName)
{
    // Only the last dot counts, so "a.tar.gz" gives "gz". A missing dot gives -1 and a leading one
    // 0, and both fail the test below.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString fileNameOf(const QString &name)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole name comes back;
    // "src/app.py" gives "app.py".
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FileGenerationRun::FileGenerationRun(QUrl projectRootURL, QList<PendingFileRequest> requests, FileGenerationLog *log)
    : m_projectRootURL(std::move(projectRootURL))
    , m_requests(std::move(requests))
    , m_log(log)
{
}

// Expects a bare file name: "docker/Dockerfile" would match no entry of hashByName and end up with
// "//". Matching is done in lower case, so "Dockerfile" and "MAIN.PY" both get "#".
FileGenerationRun::CommentDelimiters FileGenerationRun::commentDelimiters(const QString &fileName)
{
    static const QSet<QString> hashByExtension{QStringLiteral("py"), QStringLiteral("sh"), QStringLiteral("yaml"),
                                               QStringLiteral("yml"), QStringLiteral("rb"), QStringLiteral("toml"),
                                               QStringLiteral("conf")};
    // These files have no extension to go by, so the whole name is compared.
    static const QSet<QString> hashByName{QStringLiteral("dockerfile"), QStringLiteral("makefile"),
                                          QStringLiteral("gemfile")};
    static const QSet<QString> markup{QStringLiteral("html"), QStringLiteral("xml"), QStringLiteral("htm"),
                                      QStringLiteral("svg")};
    const QString extension = pathExtension(fileName).toLower();
    if (hashByExtension.contains(extension) || hashByName.contains(fileName.toLower()))
        return {QStringLiteral("#"), {}};
    if (markup.contains(extension))
        return {QStringLiteral("<!--"), QStringLiteral("-->")};
    if (extension == QLatin1String("css"))
        return {QStringLiteral("/*"), QStringLiteral("*/")};
    if (extension == QLatin1String("sql"))
        return {QStringLiteral("--"), {}};
    // The fallback for every other name, including one without an extension such as "README".
    return {QStringLiteral("//"), {}};
}

// For "src/app.py" and the prompt "Say hi" the text is "# src/app.py", then "# AI Generation
// Prompt: Say hi", then an empty line. The markers are chosen by the last path component, while
// the header shows the name as requested, folders included.
QByteArray FileGenerationRun::placeholderText(const QString &name, const QString &prompt)
{
    const CommentDelimiters delimiters = commentDelimiters(fileNameOf(name));
    // The space belongs to the end marker, so a line comment gets no trailing blank and "a.html"
    // becomes "<!-- a.html -->".
    const QString endSuffix = delimiters.end.isEmpty() ? QString() : QLatin1Char(' ') + delimiters.end;
    const QString text = delimiters.start + QLatin1Char(' ') + name + endSuffix + QLatin1Char('\n')
                         + delimiters.start + QStringLiteral(" AI Generation Prompt: ") + prompt + endSuffix
                         + QLatin1Char('\n') + QLatin1Char('\n');
    return text.toUtf8();
}

// Reasoning and content are appended without line breaks because they arrive in pieces that
// continue one another; status and error texts are set on lines of their own. Being static, it
// needs only a live log and no run object.
void FileGenerationRun::applyStreamUpdate(FileGenerationLog &log, const CloudStreamEventKind &update)
{
    switch (update.kind()) {
    case CloudStreamEventKind::Case::reasoning:
        // A reasoning step may end in "..." that the next step takes back.
        if (log.endsWith(reasoningEllipsis))
            log.removeLast(reasoningEllipsis.size());
        log.append(update.text());
        break;
    case CloudStreamEventKind::Case::content:
        log.append(update.text());
        break;
    case CloudStreamEventKind::Case::status:
        log.append(QStringLiteral("\n[Status] ") + update.text() + QLatin1Char('\n'));
        break;
    case CloudStreamEventKind::Case::error:
        log.append(QStringLiteral("\n[Error] ") + update.text() + QLatin1Char('\n'));
        break;
    case CloudStreamEventKind::Case::complete:
        log.append(QStringLiteral("\nAI generation completed.\n"));
        break;
    }
}

QString FileGenerationRun::targetPath(const PendingFileRequest &request, QString *reason) const
{
    const QString outside = QStringLiteral("outside the project folder");
    // A name is one path below its folder; a leading "/" would leave it.
    if (QDir::isAbsolutePath(request.name) || !request.folderURL.isLocalFile()) {
        *reason = outside;
        return {};
    }
    // Cleaning resolves ".." before the check: in project "/p", folder "/p/src" with the name
    // "../a.py" becomes "/p/a.py" and stays inside, while "../../a.py" becomes "/a.py" and is
    // refused.
    const QString path = QDir::cleanPath(request.folderURL.toLocalFile() + QLatin1Char('/') + request.name);
    // Checked with links followed, so a link inside the project cannot lead out.
    if (!EditSnapshot(m_projectRootURL.toLocalFile()).isInsideRoot(QUrl::fromLocalFile(path))) {
        *reason = outside;
        return {};
    }
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so links are tested separately. A
    // second request for the same path is refused here too, since the first one's placeholder is
    // already on disk; this keeps the created list free of duplicates.
    if (info.exists() || info.isSymLink()) {
        *reason = QStringLiteral("file already exists");
        return {};
    }
    return path;
}

void FileGenerationRun::log(const QString &text)
{
    // The pointer turns null when the log is destroyed; the text is then dropped and the run goes
    // on.
    if (m_log)
        m_log->append(text);
}

// Handles the requests one by one in queue order. A success continues the loop, so the error line
// at the bottom is reached only with a reason, set either by targetPath() or by the exception.
void FileGenerationRun::writePlaceholders(Outcome &outcome)
{
    for (const PendingFileRequest &request : std::as_const(m_requests)) {
        const QString fileName = fileNameOf(request.name);
        QString reason;
        const QString path = targetPath(request, &reason);
        if (!path.isEmpty()) {
            try {
                const QByteArray placeholder = placeholderText(request.name, request.prompt);
                // Nothing may be there: a file made since the look above is not written over.
                FileWriteGuard::write(path, placeholder, FileStamp());
                outcome.created.append(QUrl::fromLocalFile(path));
                // Keyed by the same URL that created holds, so later lookups with an entry of that
                // list find the exact bytes written.
                m_placeholders.insert(outcome.created.last(), placeholder);
                log(QStringLiteral("✓ Created placeholder: ") + fileName + QLatin1Char('\n'));
                continue;
            } catch (const std::exception &error) {
                reason = describe(error);
            }
        }
        log(QStringLiteral("❌ Error creating ") + fileName + QStringLiteral(": ") + reason + QLatin1Char('\n'));
    }
}

QList<QUrl> FileGenerationRun::requestFiles(const QList<QUrl> &created) const
{
    QList<QUrl> files = created;
    // Starting with the created files keeps them from being listed again as context: created A and
    // B with context C, A, C gives A, B, C.
    QSet<QUrl> listed(created.cbegin(), created.cend());
    QList<QUrl> context;
    for (const PendingFileRequest &request : m_requests) {
        for (const QUrl &url : request.contextFiles) {
            if (!listed.contains(url)) {
                listed.insert(url);
                context.append(url);
            }
        }
    }
    // The union has no order of its own; a fixed one keeps requests repeatable.
    std::sort(context.begin(), context.end(),
              [](const QUrl &a, const QUrl &b) { return urlString(a) < urlString(b); });
    files.append(context);
    return files;
}

QCoro::Task<FileGenerationRun::Outcome> FileGenerationRun::run()
{
    Outcome outcome = co_await runSteps();
    // Tested after the await, because the log may have been destroyed while the steps were
    // suspended.
    if (m_log)
        m_log->flush();
    co_return outcome;
}

QCoro::Task<FileGenerationRun::Outcome> FileGenerationRun::runSteps()
{
    Outcome outcome;
    log(QStringLiteral("Initializing creation of %1 file(s)...\n").arg(m_requests.size()));
    writePlaceholders(outcome);
    if (outcome.created.isEmpty()) {
        log(QStringLiteral("No files were created. Aborting AI generation."));
        // The ending is left at its default, aborted, and every request counts as not generated.
        outcome.notGenerated = int(m_requests.size());
        co_return outcome;
    }

    log(QStringLiteral("\nStarting AI generation...\n"));
    const QList<QUrl> files = requestFiles(outcome.created);
    GenericLLMService service(std::make_shared<CloudLLMService>());
    // This local hides the member function log(), which is why the calls further down are written
    // this->log().
    QPointer<FileGenerationLog> log = m_log;
    // The handler holds its own copy of the guarded pointer, so updates that arrive after the log
    // is gone are ignored.
    const CloudStreamUpdateHandler onUpdate = [log](const CloudStreamEventKind &update) {
        if (log)
            applyStreamUpdate(*log, update);
    };
    const QString modelName = QString::fromLatin1(model);
    std::optional<SemanticEditResult> result;
    std::exception_ptr failure;
    try {
        result = co_await service.semanticEditStream(modelName, composedMessage, selectedText, files,
                                                     std::nullopt, onUpdate);
    } catch (...) {
        // Keeps the exception for the failure branch below. An empty result means the request
        // threw, so failure is set whenever that branch runs.
        failure = std::current_exception();
    }
    if (!result) {
        this->log(QStringLiteral("\n[System Error] ") + describe(failure));
        outcome.ending = Outcome::Ending::failed;
        // Counts every request, even those with a placeholder, since no content was written to any
        // of them.
        outcome.notGenerated = int(m_requests.size());
        co_return outcome;
    }

    this->log(QStringLiteral("\nFinalizing files...\n"));
    const QString root = m_projectRootURL.toLocalFile();
    // What the run last put into each file: a file changed since (opened in
    // the editor and saved while the model wrote, say) is not written over.
    QHash<QUrl, QByteArray> lastWritten = m_placeholders;
    // Files whose write was refused because their content on disk had changed. They no longer look
    // like placeholders, so the final count needs this record to tell them from generated files.
    QSet<QUrl> changedMeanwhile;
    for (auto entry = result->cbegin(); entry != result->cend(); ++entry) {
        // An empty or blank text is no content: the file keeps its placeholder.
        if (!entry.value() || entry.value()->trimmed().isEmpty())
            continue;
        // With the project at "/p", the file "/p/src/app.py" can be named as "src/app.py", by its
        // full URL, or as "app.py" if no other created file has that name.
        const QString &key = entry.key();
        // The path below the project (or the URL the request gave) names one
        // file; a bare name only a file no other of the run shares its name with,
        // or it would write over the content a path gave.
        auto target = std::find_if(outcome.created.cbegin(), outcome.created.cend(), [&](const QUrl &url) {
            return key == relativePath(url.toLocalFile(), root) || key == urlString(url);
        });
        if (target == outcome.created.cend()) {
            const auto named = [&key](const QUrl &url) { return url.fileName() == key; };
            const qsizetype sharing = std::count_if(outcome.created.cbegin(), outcome.created.cend(), named);
            if (sharing > 1) {
                this->log(QStringLiteral("⚠️ AI response key '") + key
                          + QStringLiteral("' names %1 created files; none was written from it.\n").arg(sharing));
                continue;
            }
            // At most one file has this name here. If none has, the search ends at cend() and the
            // test below logs the key as unmatched.
            target = std::find_if(outcome.created.cbegin(), outcome.created.cend(), named);
        }
        if (target == outcome.created.cend()) {
            this->log(QStringLiteral("⚠️ Could not match AI response key '") + key
                      + QStringLiteral("' to any created file.\n"));
            continue;
        }
        // Nor is the placeholder handed back: the file keeps the one it has.
        const QByteArray content = entry.value()->toUtf8();
        // Compared with the original placeholder, not with the last written text, so a second key
        // for the same file cannot put the placeholder back over content already stored.
        if (content.trimmed() == m_placeholders.value(*target).trimmed())
            continue;
        try {
            FileWriteGuard::write(target->toLocalFile(), content, FileStamp::of(lastWritten.value(*target)));
            // Updated only after a successful write. If another key names the same file, its write
            // is then checked against this content and not against the placeholder, which is gone.
            lastWritten.insert(*target, content);
            this->log(QStringLiteral("✓ Finalized: ") + key + QLatin1Char('\n'));
        } catch (const FileSystemError &error) {
            // Other write errors need no mark: a file that still holds its placeholder is found by
            // the count below.
            if (error.isChangedOnDisk())
                changedMeanwhile.insert(*target);
            this->log(QStringLiteral("❌ Error writing to ") + key + QStringLiteral(": ") + error.description()
                      + QLatin1Char('\n'));
        } catch (const std::exception &error) {
            this->log(QStringLiteral("❌ Error writing to ") + key + QStringLiteral(": ") + describe(error)
                      + QLatin1Char('\n'));
        }
    }

    outcome.ending = Outcome::Ending::finished;
    // Left out at the placeholder, or holding nothing but it: no key reached
    // it, its write failed, or the model handed the placeholder back.
    // A file someone else changed before its content came holds their text, not the model's.
    QStringList placeholderOnly;
    qsizetype keptAsChanged = 0;
    for (const QUrl &url : std::as_const(outcome.created)) {
        // Tested first so that no file is counted twice: one whose change was only white space at
        // its ends still counts as a placeholder, even if its write was refused.
        if (holdsOnlyPlaceholder(url)) {
            outcome.placeholderOnly.append(url);
            placeholderOnly.append(relativePath(url.toLocalFile(), root));
        } else if (changedMeanwhile.contains(url)) {
            ++keptAsChanged;
        }
    }
    // Adds the requests that never got a file to the files that got no model content. With 5
    // requests, 4 created, 1 still a placeholder and 1 kept as changed, this is 5 - 4 + 1 + 1 = 3.
    outcome.notGenerated =
        int(m_requests.size() - outcome.created.size() + outcome.placeholderOnly.size() + keptAsChanged);
    if (outcome.notGenerated == 0) {
        this->log(QStringLiteral("\nAll operations finished successfully."));
    } else {
        QString line = QStringLiteral("\nFinished with errors: %1 of %2 file(s) were not generated.")
                           .arg(outcome.notGenerated)
                           .arg(m_requests.size());
        if (!placeholderOnly.isEmpty())
            line += QStringLiteral(" Only a placeholder in: ") + placeholderOnly.join(QStringLiteral(", "));
        this->log(line);
    }
    co_return outcome;
}

bool FileGenerationRun::holdsOnlyPlaceholder(const QUrl &file) const
{
    QByteArray content;
    try {
        content = readFileContents(file.toLocalFile());
    } catch (const std::exception &) {
        return false; // gone or unreadable: no placeholder either
    }
    // Trimming both sides matters because the placeholder ends in line breaks, which an editor may
    // strip or extend on saving.
    return content.trimmed() == m_placeholders.value(file).trimmed();
}

} // namespace doveraz
