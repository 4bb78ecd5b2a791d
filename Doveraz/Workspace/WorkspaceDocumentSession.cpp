#include "Doveraz/Workspace/WorkspaceDocumentSession.h"

#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/FileWriteGuard.h"
#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

// A file's text with the stamp of the bytes it was read from, so that a save
// of that text compares the file with what it was read from.
struct DiskText
{
    QString text; // null when the file could not be read as text
    FileStamp stamp;
};

// A reload's read: unchanged when the file holds the document's text, which
// is then not kept.
struct ReloadedText
{
    DiskText read;
    bool unchanged = false;
};

// Throws FileSystemError. Synchronous: off the GUI thread.
DiskText readDiskText(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QByteArray bytes = readFileContents(path);
    return DiskText{decodeText(bytes, path), FileStamp::of(bytes)};
}

} // namespace

WorkspaceDocumentSession::WorkspaceDocumentSession(std::chrono::milliseconds autosave, QObject *parent)
    : QObject(parent)
{
    m_savePool.setMaxThreadCount(1);

    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(autosave);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &WorkspaceDocumentSession::saveCurrentFile);
    connect(this, &WorkspaceDocumentSession::autosaveRequested, &m_autosaveTimer, qOverload<>(&QTimer::start));
    // Queued: the writer holds the write lock while it announces.
    connect(&FileWriteGuard::shared(), &FileWriteGuard::written, this, &WorkspaceDocumentSession::takeWrittenFile,
            Qt::QueuedConnection);
}

WorkspaceDocumentSession::~WorkspaceDocumentSession()
{
    m_savePool.waitForDone();
}

void WorkspaceDocumentSession::changeDocument(const std::function<void(CodeDocument &)> &change)
{
    // An autosave still pending was for the text being replaced; whoever
    // replaces it has saved that text where it belongs.
    m_autosaveTimer.stop();
    // Kept as it was, not lowered: a listener of the change below may change
    // the document again (a reload whose read is already done resumes at
    // once), and this change is still the workspace's own after that one.
    const bool suppressed = std::exchange(m_suppressAutosave, true);
    m_unshownFile.reset();
    // The text replaced can be megabytes: its last hold is let go of on the
    // global pool, not in this turn.
    QString replaced = m_codeDocument.text;
    change(m_codeDocument);
    ++m_textRevision;
    emit codeDocumentChanged();
    // The text-change handler sees the raised flag: not dirty, no autosave.
    textChanged();
    m_suppressAutosave = suppressed;
    if (!replaced.isEmpty() && !replaced.isSharedWith(m_codeDocument.text))
        releaseOffGuiThread(std::move(replaced));
}

void WorkspaceDocumentSession::emptyDocument()
{
    m_disk = std::make_shared<DiskState>();
    changeDocument([](CodeDocument &document) {
        document.text = QString();
        document.rootURLString = QString();
        document.fileURL.reset();
        document.versionID = QUuid::createUuid();
    });
}

void WorkspaceDocumentSession::reset()
{
    setSaveFailure(QUrl(), std::nullopt);
    setSelection(std::nullopt);
    // Emptied and bound to no file, so nothing can write the empty text over
    // the file of the project left behind.
    emptyDocument();
    m_navHistory.clear();
    m_navIndex = -1;
    m_isNavigatingHistory = false;
    emit navigationChanged();
}

void WorkspaceDocumentSession::setSelection(const std::optional<QUrl> &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
    handleSelectionChange();
}

void WorkspaceDocumentSession::handleSelectionChange()
{
    if (!m_selection)
        return;
    if (m_isNavigatingHistory)
        m_isNavigatingHistory = false;
    else
        pushHistory(*m_selection);
    emit navigationChanged();
    if (m_isDirty)
        saveCurrentFile();
    loadFile(*m_selection);
}

void WorkspaceDocumentSession::pushHistory(const QUrl &url)
{
    if (m_navIndex >= 0 && m_navIndex < m_navHistory.size() && m_navHistory.at(m_navIndex) == url)
        return;
    if (m_navIndex < m_navHistory.size() - 1)
        m_navHistory.resize(m_navIndex + 1);
    m_navHistory.append(url);
    m_navIndex = int(m_navHistory.size()) - 1;
    emit navigationChanged();
}

void WorkspaceDocumentSession::goBack()
{
    if (m_navIndex <= 0)
        return;
    m_isNavigatingHistory = true;
    --m_navIndex;
    setSelection(m_navHistory.at(m_navIndex));
}

void WorkspaceDocumentSession::goForward()
{
    if (m_navIndex >= m_navHistory.size() - 1)
        return;
    m_isNavigatingHistory = true;
    ++m_navIndex;
    setSelection(m_navHistory.at(m_navIndex));
}

void WorkspaceDocumentSession::selectFromChat(const QUrl &url)
{
    if (m_isDirty)
        saveCurrentFile();
    if (m_selection == url) {
        loadFile(url);
        return;
    }
    setSelection(url);
}

void WorkspaceDocumentSession::saveIfDirty()
{
    if (m_isDirty)
        saveCurrentFile();
}

void WorkspaceDocumentSession::setDirty(bool dirty)
{
    if (dirty == m_isDirty)
        return;
    m_isDirty = dirty;
    emit dirtyChanged();
}

void WorkspaceDocumentSession::setSaveFailure(const QUrl &file, const std::optional<QString> &failure)
{
    if (failure == m_saveFailure && file == m_saveFailureFile)
        return;
    m_saveFailure = failure;
    m_saveFailureFile = failure ? file : QUrl();
    emit saveFailureChanged();
}

void WorkspaceDocumentSession::loadFile(const QUrl &url)
{
    setDirty(false);
    const quint64 generation = ++m_loadGeneration;
    // A link to a folder is a leaf of the tree like any link: its read fails,
    // and the placeholder names it and why.
    if (url.isLocalFile() && isRealFolder(url.toLocalFile())) {
        emptyDocument();
        return;
    }
    auto load = [](QPointer<WorkspaceDocumentSession> self, QUrl url, quint64 generation) -> QCoro::Task<> {
        struct Read
        {
            DiskText file;
            QString failure;
        };
        QFuture<Read> readFuture = QtConcurrent::run(self->readPool(url), [url] {
            try {
                return Read{readDiskText(url), {}};
            } catch (...) {
                // The editor goes back to its placeholder, which names the
                // file and the reason; this line says it too.
                const QString failure = describe(std::current_exception());
                Console::line(QStringLiteral("⚠️ Failed to open ") + url.fileName() + QStringLiteral(": ") + failure);
                return Read{{}, failure};
            }
        });
        // Taken out of the future: the document's text is then its own, and typing
        // edits it in place from the first key.
        const Read read = co_await takeResult(std::move(readFuture));
        const QString &text = read.file.text;
        // A later load or selection took the editor meanwhile: A is never
        // shown while B is selected.
        if (!self || generation != self->m_loadGeneration)
            co_return;
        // What a save of this text compares the file with.
        self->m_disk = std::make_shared<DiskState>(read.file.stamp);
        self->changeDocument([&](CodeDocument &document) {
            // Text and file come from the same read; a failed read binds no
            // file, so nothing typed can be saved over another file.
            document.text = text.isNull() ? QString() : text;
            document.rootURLString = text.isNull() ? QString() : urlString(url);
            document.fileURL = text.isNull() ? std::nullopt : std::optional<QUrl>(url);
            document.versionID = QUuid::createUuid();
            if (!text.isNull())
                document.contentType = CodeDocument::contentTypeForFile(url);
            else
                self->m_unshownFile = UnshownFile{url, read.failure};
        });
    };
    startDetached(load(QPointer<WorkspaceDocumentSession>(this), url, generation), this, {});
}

void WorkspaceDocumentSession::setDocumentText(const QString &text)
{
    if (text == m_codeDocument.text)
        return;
    m_codeDocument.text = text;
    userChangedText();
}

void WorkspaceDocumentSession::editDocumentText(const TextEdit &edit)
{
    if (!edit.applyTo(m_codeDocument.text))
        return;
    userChangedText();
}

void WorkspaceDocumentSession::userChangedText()
{
    ++m_textRevision;
    emit codeDocumentChanged();
    textChanged();
}

void WorkspaceDocumentSession::textChanged()
{
    if (m_suppressAutosave) {
        setDirty(false);
        return;
    }
    setDirty(true);
    emit autosaveRequested();
}

void WorkspaceDocumentSession::saveCurrentFile()
{
    if (!m_codeDocument.fileURL)
        return;
    const QUrl file = *m_codeDocument.fileURL;
    if (SaveConflict *conflict = conflictFor(file)) {
        // Refused once already: the typing waits with the conflict for the
        // user's choice, the newest of it included.
        conflict->text = m_codeDocument.text;
        conflict->revision = m_textRevision;
        return;
    }
    startSave(file, m_codeDocument.text, m_textRevision, m_disk, false);
}

void WorkspaceDocumentSession::startSave(const QUrl &file, const QString &text, quint64 revision,
                                         std::shared_ptr<DiskState> disk, bool overwrite)
{
    const quintptr writer = quintptr(this);
    QFuture<SaveOutcome> outcome = QtConcurrent::run(&m_savePool, [file, text, disk, overwrite, writer] {
        try {
            // The stamp as the saves before this one left it.
            const std::optional<FileStamp> expected = overwrite ? std::nullopt : std::optional(disk->stamp());
            disk->setStamp(FileWriteGuard::write(file.toLocalFile(), text.toUtf8(), expected, writer));
            return SaveOutcome{};
        } catch (const FileSystemError &error) {
            if (error.isChangedOnDisk())
                return SaveOutcome{SaveOutcome::Kind::changedOnDisk, error.description()};
            return SaveOutcome{SaveOutcome::Kind::failed, error.description()};
        } catch (...) {
            return SaveOutcome{SaveOutcome::Kind::failed, describe(std::current_exception())};
        }
    });
    m_saves.append(PendingSave{file, text, revision, overwrite, outcome});
    auto *watcher = new QFutureWatcher<SaveOutcome>(this);
    connect(watcher, &QFutureWatcher<SaveOutcome>::finished, this, [this, watcher] {
        watcher->deleteLater();
        settleSaves();
    });
    watcher->setFuture(outcome);
}

void WorkspaceDocumentSession::settleSaves()
{
    // The pool runs the saves in call order: the finished ones lead the list.
    while (!m_saves.isEmpty() && m_saves.first().outcome.isFinished()) {
        const PendingSave save = m_saves.takeFirst();
        applySaveOutcome(save, save.outcome.result());
    }
}

void WorkspaceDocumentSession::applySaveOutcome(const PendingSave &save, const SaveOutcome &outcome)
{
    const QUrl &file = save.file;
    switch (outcome.kind) {
    case SaveOutcome::Kind::failed:
        Console::line(QStringLiteral("⚠️ Failed to save file: ") + outcome.failure);
        setSaveFailure(file, outcome.failure);
        // The typing the user chose to keep waits again, to be kept once the write can be made.
        if (save.overwrite)
            keepConflict(file, save.text, save.revision);
        return;
    case SaveOutcome::Kind::changedOnDisk:
        Console::line(QStringLiteral("⚠️ Not saved, changed on disk since it was read: ") + file.toLocalFile());
        keepConflict(file, save.text, save.revision);
        return;
    case SaveOutcome::Kind::saved:
        break;
    }
    if (m_saveFailureFile == file)
        setSaveFailure(file, std::nullopt);
    // The file holds this text now; a conflict over older typing is settled by it.
    if (const SaveConflict *conflict = conflictFor(file); conflict && conflict->revision <= save.revision) {
        m_conflicts.removeIf([&file](const SaveConflict &each) { return each.file == file; });
        emit saveConflictsChanged();
    }
    // Typing that went on during the write keeps the document dirty,
    // unless it came back to the text written. The count spares
    // comparing megabytes when nothing was typed.
    if (m_codeDocument.fileURL == file && (m_textRevision == save.revision || m_codeDocument.text == save.text))
        setDirty(false);
    emit fileSaved(file);
}

bool WorkspaceDocumentSession::hasPendingSave(const QUrl &file) const
{
    return std::any_of(m_saves.cbegin(), m_saves.cend(), [&file](const PendingSave &save) { return save.file == file; });
}

SaveConflict *WorkspaceDocumentSession::conflictFor(const QUrl &file)
{
    for (SaveConflict &conflict : m_conflicts) {
        if (conflict.file == file)
            return &conflict;
    }
    return nullptr;
}

void WorkspaceDocumentSession::keepConflict(const QUrl &file, const QString &text, quint64 revision)
{
    if (SaveConflict *conflict = conflictFor(file)) {
        if (revision > conflict->revision) {
            conflict->text = text;
            conflict->revision = revision;
        }
        return;
    }
    m_conflicts.append(SaveConflict{file, text, revision});
    emit saveConflictsChanged();
}

void WorkspaceDocumentSession::keepMine()
{
    if (m_conflicts.isEmpty())
        return;
    const SaveConflict conflict = m_conflicts.takeFirst();
    emit saveConflictsChanged();
    if (m_codeDocument.fileURL == conflict.file)
        startSave(conflict.file, m_codeDocument.text, m_textRevision, m_disk, true);
    else
        startSave(conflict.file, conflict.text, conflict.revision, std::make_shared<DiskState>(), true);
}

void WorkspaceDocumentSession::takeFilesText()
{
    if (m_conflicts.isEmpty())
        return;
    const SaveConflict conflict = m_conflicts.takeFirst();
    emit saveConflictsChanged();
    if (m_codeDocument.fileURL == conflict.file)
        loadFile(conflict.file);
}

bool WorkspaceDocumentSession::saveBeforeLeaving()
{
    m_savePool.waitForDone();
    settleSaves();
    if (m_isDirty && m_codeDocument.fileURL) {
        saveCurrentFile();
        m_savePool.waitForDone();
        settleSaves();
    }
    return m_conflicts.isEmpty();
}

void WorkspaceDocumentSession::takeWrittenFile(const WrittenFile &written)
{
    if (written.writer == quintptr(this) || !m_codeDocument.fileURL)
        return;
    const QUrl file = *m_codeDocument.fileURL;
    if (QDir::cleanPath(file.toLocalFile()) != written.path)
        return;
    // Typing of its own stays: its next save finds the file changed, and the
    // user chooses.
    if (m_isDirty || conflictFor(file) || hasPendingSave(file) || m_disk->stamp() == written.stamp)
        return;
    QString text;
    try {
        text = decodeText(written.bytes, written.path);
    } catch (const FileSystemError &) {
        // No text to show: the document keeps its own, and a save of it finds
        // the file changed.
        return;
    }
    m_disk = std::make_shared<DiskState>(written.stamp);
    changeDocument([&](CodeDocument &document) {
        document.text = text;
        document.versionID = QUuid::createUuid();
    });
}

FileStamp WorkspaceDocumentSession::DiskState::stamp() const
{
    const QMutexLocker lock(&m_mutex);
    return m_stamp;
}

void WorkspaceDocumentSession::DiskState::setStamp(const FileStamp &stamp)
{
    const QMutexLocker lock(&m_mutex);
    m_stamp = stamp;
}

QFuture<void> WorkspaceDocumentSession::saveBeforeReading(const QList<QUrl> &files)
{
    if (m_isDirty && m_codeDocument.fileURL && files.contains(*m_codeDocument.fileURL))
        saveCurrentFile();
    // Saves run one at a time in call order: this ends after the last one asked
    // for. A promise, not a task's future: waiting on that would run the task
    // at once on the waiting thread, ahead of the saves.
    auto written = std::make_shared<QPromise<void>>();
    QFuture<void> future = written->future();
    written->start();
    m_savePool.start([written] { written->finish(); });
    return future;
}

QThreadPool *WorkspaceDocumentSession::readPool(const QUrl &file)
{
    // The save pool runs one task at a time in call order: a read queued there
    // starts once the saves before it are written.
    return hasPendingSave(file) ? &m_savePool : QThreadPool::globalInstance();
}

QCoro::Task<> WorkspaceDocumentSession::reloadOpenDocument(QUrl url)
{
    QPointer<WorkspaceDocumentSession> self(this);
    // A file that holds the text the document has (read again as its
    // selection binds it, written by the chat as it was) brings no new
    // version: the editor would take the whole text over once more. The
    // worker compares it with the document's text as it is now.
    const quint64 revision = m_textRevision;
    QFuture<ReloadedText> readFuture =
        QtConcurrent::run(readPool(url), [url, shown = m_codeDocument.text]() mutable {
            ReloadedText reloaded;
            try {
                reloaded.read = readDiskText(url);
            } catch (...) {
                Console::line(QStringLiteral("⚠️ Failed to reload updated file from disk: ")
                    + describe(std::current_exception()));
            }
            reloaded.unchanged = !reloaded.read.text.isNull() && reloaded.read.text == shown;
            // Neither copy is needed then, and this thread lets go of them.
            if (reloaded.unchanged)
                reloaded.read.text = QString();
            shown = QString();
            return reloaded;
        });
    const ReloadedText reloaded = co_await takeResult(std::move(readFuture));
    const DiskText &read = reloaded.read;
    if (!self || (read.text.isNull() && !reloaded.unchanged))
        co_return;
    // The document moved on to another file meanwhile: this text is not its.
    if (m_codeDocument.fileURL != url)
        co_return;
    // Typing since the file was written stays; its save compares the file first.
    if (m_isDirty || conflictFor(url))
        co_return;
    if (reloaded.unchanged) {
        // The text compared is still the document's: only what a save
        // compares the file with is new.
        if (revision == m_textRevision) {
            m_disk = std::make_shared<DiskState>(read.stamp);
            co_return;
        }
        // Changed meanwhile: the file's text, read once more, replaces it.
        co_await reloadOpenDocument(url);
        co_return;
    }
    m_disk = std::make_shared<DiskState>(read.stamp);
    changeDocument([&](CodeDocument &document) {
        document.text = read.text;
        document.rootURLString = urlString(url);
        document.versionID = QUuid::createUuid();
    });
}

} // namespace doveraz
