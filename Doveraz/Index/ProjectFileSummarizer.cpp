#include "Doveraz/Index/ProjectFileSummarizer.h"

#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Network/TransportError.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUtf8StringView>

#include <chrono>

namespace doveraz {

namespace {

using namespace std::chrono_literals;

// Between two summaries, so that a project of many files does not flood the proxy.
constexpr auto summaryPause = 500ms;

bool isRegionalIndicatorAt(const QString &text, qsizetype index)
{
    // U+1F1E6 … U+1F1FF: a high surrogate 0xD83C followed by 0xDDE6 … 0xDDFF.
    return index >= 0 && index + 1 < text.size() && text.at(index).unicode() == 0xD83C
           && text.at(index + 1).unicode() >= 0xDDE6 && text.at(index + 1).unicode() <= 0xDDFF;
}

// Qt 6.4 breaks a flag (a pair of regional indicators) that follows an emoji
// into two characters; a break with an odd run of indicators before it is no
// break at all.
bool splitsAFlag(const QString &text, qsizetype boundary)
{
    if (!isRegionalIndicatorAt(text, boundary) || !isRegionalIndicatorAt(text, boundary - 2))
        return false;
    int run = 0;
    for (qsizetype at = boundary - 2; isRegionalIndicatorAt(text, at); at -= 2)
        ++run;
    return run % 2 == 1;
}

// The first `limit` user-perceived characters (grapheme clusters) of text.
QString leadingCharacters(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < limit;) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        if (next < text.size() && splitsAFlag(text, next))
            continue;
        end = next;
        ++count;
    }
    return text.left(end);
}

// The file's text, none when it cannot be read, is not UTF-8 or lies,
// links followed, outside the project folder.
std::optional<QString> readUtf8(const QUrl &url, const QUrl &root)
{
    if (!url.isLocalFile() || !root.isLocalFile() || !isInsideFolder(url.toLocalFile(), root.toLocalFile()))
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = readFileContents(url.toLocalFile());
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    if (!QUtf8StringView(bytes).isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// Waits out the pause on the calling thread; a cancel ends it at once and
// throws CancelledError.
QCoro::Task<> pause(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    auto registration = cancellation.onCancel(&timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
    registration.reset();
    cancellation.throwIfCancelled();
}

// Reports one more file handled when a file's turn ends, however it ends.
struct FileDone
{
    const ProjectFileSummarizer::ProgressCallback &progress;
    int toDo;
    int &done;
    ~FileDone()
    {
        ++done;
        if (progress)
            progress(toDo, done);
    }
};

QCoro::Task<> summarizeOnActor(ModelContext &context, QString projectUrlString, CancellationToken cancellation,
    ProjectFileSummarizer::ProgressCallback progress, std::shared_ptr<std::optional<QString>> stopReason)
{
    QList<ProjectFile *> records;
    try {
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("parent.urlString")) == projectUrlString
                               && Predicate::field(QStringLiteral("summary")).isNull();
        records = context.fetch<ProjectFile>(descriptor);
    } catch (const PersistenceError &error) {
        Console::line(QStringLiteral("SwiftData fetch ProjectFiles error: ") + error.message());
        co_return;
    }

    // Aborting the thread's requests makes the await in flight fail at once.
    auto abortRequests = cancellation.onCancel(&context, [] {
        for (QNetworkReply *reply : NetworkSession::forCurrentThread()->findChildren<QNetworkReply *>())
            reply->abort();
    });

    GenericLLMService service(std::make_shared<CloudLLMService>());
    const int toDo = int(records.size());
    int done = 0;
    if (progress)
        progress(toDo, done);
    for (ProjectFile *record : std::as_const(records)) {
        if (cancellation.isCancelled())
            co_return;
        const FileDone fileDone{progress, toDo, done};
        const QUrl url(record->urlString(), QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            continue;
        const std::optional<QString> text = readUtf8(url, QUrl(projectUrlString));
        if (!text || text->isEmpty())
            continue;

        const QString fileName = record->fileName();
        bool saved = false;
        try {
            QList<ChatGPTMessage> messages;
            messages.append(ChatGPTMessage{ProjectFileSummarizer::prompt(fileName, *text), QStringLiteral("user")});
            QString summary = co_await service.summarize(std::move(messages));
            cancellation.throwIfCancelled();
            // An empty answer is a summary too: a null text would be stored as none.
            if (summary.isNull())
                summary = QLatin1String("");

            record->setSummary(summary);
            try {
                context.save();
            } catch (...) {
                // A summary left pending would reach the store with a later
                // file's save, unannounced: it goes back to absent.
                record->setSummary(std::nullopt);
                throw;
            }
            saved = true;
            Console::line(QStringLiteral("\u2705 Summarized & saved: ") + fileName);
            QVariantMap userInfo;
            userInfo.insert(QStringLiteral("url"), url);
            userInfo.insert(QStringLiteral("summary"), summary);
            NotificationCenter::defaultCenter().post(ProjectFileSummarizer::didGenerateFileSummary, userInfo);

            co_await pause(summaryPause, cancellation);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (cancellation.isCancelled() && !saved)
                co_return;
            Console::line(QStringLiteral("\u26a0\ufe0f Failed to summarize ") + fileName + QStringLiteral(": ")
                          + describe(error));
            // The service could not be reached: every file after this one
            // would fail the same way.
            if (TransportError::isTransportFailure(error)) {
                *stopReason = describe(error);
                Console::line(QStringLiteral("\u26a0\ufe0f Summaries stopped: ") + **stopReason);
                co_return;
            }
        }
    }
}

} // namespace

const QString ProjectFileSummarizer::didGenerateFileSummary = QStringLiteral("didGenerateFileSummary");

ProjectFileSummarizer::ProjectFileSummarizer(ModelContainer &container)
    : m_actor(container, QStringLiteral("ProjectFileSummarizer"))
{
}

ProjectFileSummarizer::~ProjectFileSummarizer()
{
    cancel();
    // The run's records, requests and timers live on the actor's thread.
    if (m_run.isValid() && !m_run.isFinished()) {
        try {
            m_run.waitForFinished();
        } catch (...) {
            // A failed run is summarizeFiles' to report; the destructor only waits for its end and must not throw.
        }
    }
}

void ProjectFileSummarizer::cancel()
{
    m_cancellation.cancel();
}

QString ProjectFileSummarizer::prompt(const QString &fileName, const QString &text)
{
    return QStringLiteral("You are an expert developer. Summarize the following code file in 2-3 concise sentences. "
                          "\nFocus on its primary purpose, key components, and architectural role.\n\nFile: ")
           + fileName + QStringLiteral("\nContent:\n") + leadingCharacters(text, contentCharacterLimit);
}

QCoro::Task<> ProjectFileSummarizer::summarizeFiles(QString projectUrlString, ProgressCallback progress)
{
    const CancellationToken cancellation = m_cancellation;
    m_stopReason->reset();
    std::shared_ptr<std::optional<QString>> stopReason = m_stopReason;
    m_run = m_actor.start([projectUrlString, cancellation, progress, stopReason](ModelContext &context) {
        return summarizeOnActor(context, projectUrlString, cancellation, progress, stopReason);
    });
    QFuture<void> run = m_run;
    try {
        co_await run;
    } catch (...) {
        // Nothing escapes a run: a failure of the actor itself is only reported.
        Console::line(QStringLiteral("\u26a0\ufe0f Summaries stopped: ") + describe(std::current_exception()));
    }
}

} // namespace doveraz
