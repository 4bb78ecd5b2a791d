#pragma once

#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Persistence/ModelActor.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace doveraz {

class ModelContainer;

// Writes a model summary into every file record of a project that has none,
// one file after another, off the main thread with a store context of its own.
// Each stored summary is announced with the notification "didGenerateFileSummary"
// (user info "url": the file's QUrl, "summary": the text), posted from the
// summariser's own thread.
class ProjectFileSummarizer
{
public:
    static const QString didGenerateFileSummary;
    // Characters (grapheme clusters) of a file's text sent for its summary.
    static constexpr int contentCharacterLimit = 10000;
    // (files of the run, files handled so far): once when the run knows its
    // files, then after each file, summarised or not. Called on the
    // summariser's own thread.
    using ProgressCallback = std::function<void(int toDo, int done)>;

    explicit ProjectFileSummarizer(ModelContainer &container);
    // Cancels a running run and waits for it to stop.
    ~ProjectFileSummarizer();

    // Never throws: a file that cannot be summarised is written to the
    // console and skipped. When the service cannot be reached at all the run
    // stops there, since every further file would fail the same way; the
    // files left keep no summary, so the next run takes them up.
    QCoro::Task<> summarizeFiles(QString projectUrlString, ProgressCallback progress = {});
    // Why the last run stopped before its last file ("Could not connect to
    // …"); none when it went through or was cancelled. Read once
    // summarizeFiles has returned.
    const std::optional<QString> &stopReason() const { return *m_stopReason; }

    // Ends a running run after the file at hand: its request is aborted, its
    // pause cut short. Safe from any thread.
    void cancel();

    // The user message asking for a summary of one file.
    static QString prompt(const QString &fileName, const QString &text);

private:
    ModelActor m_actor;
    CancellationToken m_cancellation;
    QFuture<void> m_run;
    // Written by the run on the actor's thread, read after it has finished.
    std::shared_ptr<std::optional<QString>> m_stopReason = std::make_shared<std::optional<QString>>();
};

} // namespace doveraz
