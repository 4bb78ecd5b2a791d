#pragma once

#include "Doveraz/Generators/PendingFileRequest.h"
#include "Doveraz/LLM/CloudStreamEventKind.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace doveraz {

class FileGenerationLog;

// One "Create All" of the file-creation sheet: a placeholder per queued file
// whose header comment carries the file's name and prompt, then one streamed
// semantic edit that writes the code those headers ask for.
//
// Nothing that exists is ever replaced and nothing is written outside the
// project folder: such a request is logged and left out, the others go on.
// The last line of the log says whether every queued file got its content,
// and names each one that holds only its placeholder. An empty or blank text,
// or the placeholder handed back, is no content: the file keeps its placeholder.
// A reply key that is a file's path below the project (or its URL) fills
// that file; a bare file name fills the one created file of that name, and
// none when several share it.
class FileGenerationRun
{
public:
    struct Outcome
    {
        enum class Ending {
            aborted,    // no placeholder could be written; the model was not asked
            finished,   // the model answered and its files were written
            failed,     // the model request failed; placeholders stay as they are
        };
        Ending ending = Ending::aborted;
        QList<QUrl> created;   // the placeholders written, in queue order
        QList<QUrl> placeholderOnly; // of those, the ones that got no content
        int notGenerated = 0;  // queued files left without a placeholder or content
    };

    // The comment markers of a placeholder for a file of this name; end is
    // empty for line comments.
    struct CommentDelimiters
    {
        QString start;
        QString end;
    };

    static constexpr const char *model = "gemini-3.1-pro-preview";

    FileGenerationRun(QUrl projectRootURL, QList<PendingFileRequest> requests, FileGenerationLog *log);

    // Writes the placeholders, asks the model and writes its answer, logging
    // each step; everything logged is shown when it returns. Never throws.
    // The log may go away meanwhile (its sheet closed): the files are still
    // written.
    QCoro::Task<Outcome> run();

    static CommentDelimiters commentDelimiters(const QString &fileName);
    static QByteArray placeholderText(const QString &name, const QString &prompt);
    // Appends one stream update to the log as the sheet shows it.
    static void applyStreamUpdate(FileGenerationLog &log, const CloudStreamEventKind &update);

    // The path a request's file goes to, checked before anything is written:
    // empty, with the reason set, when it may not be written.
    QString targetPath(const PendingFileRequest &request, QString *reason) const;

private:
    QCoro::Task<Outcome> runSteps();
    void log(const QString &text);
    void writePlaceholders(Outcome &outcome);
    // The file holds what its placeholder was, but for white space at its ends.
    bool holdsOnlyPlaceholder(const QUrl &file) const;
    // The created files in queue order, then every other context file, each once.
    QList<QUrl> requestFiles(const QList<QUrl> &created) const;

    QUrl m_projectRootURL;
    QList<PendingFileRequest> m_requests;
    QPointer<FileGenerationLog> m_log;
    QHash<QUrl, QByteArray> m_placeholders; // what each created file was given
};

} // namespace doveraz
