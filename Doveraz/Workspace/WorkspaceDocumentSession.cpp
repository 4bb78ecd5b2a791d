#include "Doveraz/Workspace/WorkspaceDocumentSession.h"

#include "Doveraz/Workspace/WorkspaceSupport.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/FolderEntries.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"

#include <QCoro/QCoroFuture>

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

WorkspaceDocumentSession::WorkspaceDocumentSession(std::chrono::milliseconds autosave, QObject *parent)
    : QObject(parent)
{
    m_savePool.setMaxThreadCount(1);

    m_autosaveTimer.setSingleShot(true);
    m_autosaveTimer.setInterval(autosave);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &WorkspaceDocumentSession::saveCurrentFile);
    connect(this, &WorkspaceDocumentSession::autosaveRequested, &m_autosaveTimer, qOverload<>(&QTimer::start));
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
    m_suppressAutosave = true;
    m_unshownFile.reset();
    change(m_codeDocument);
    ++m_textRevision;
    emit codeDocumentChanged();
    // The text-change handler sees the raised flag: not dirty, no autosave.
    textChanged();
    m_suppressAutosave = false;
}

void WorkspaceDocumentSession::emptyDocument()
{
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
            QString text; // null when the file could not be read as text
            QString failure;
        };
        QFuture<Read> readFuture = QtConcurrent::run(self->readPool(url), [url] {
            try {
                return Read{readTextFile(url.toLocalFile()), {}};
            } catch (...) {
                // The editor goes back to its placeholder, which names the
                // file and the reason; this line says it too.
                const QString failure = describe(std::current_exception());
                Console::line(QStringLiteral("⚠️ Failed to open ") + url.fileName() + QStringLiteral(": ") + failure);
                return Read{QString(), failure};
            }
        });
        const Read read = co_await readFuture;
        const QString &text = read.text;
        // A later load or selection took the editor meanwhile: A is never
        // shown while B is selected.
        if (!self || generation != self->m_loadGeneration)
            co_return;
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
    const QString text = m_codeDocument.text;
    const quint64 revision = m_textRevision;
    ++m_pendingSaves[file];
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file, text, revision] {
        watcher->deleteLater();
        if (--m_pendingSaves[file] <= 0)
            m_pendingSaves.remove(file);
        const QString failure = watcher->result();
        if (!failure.isNull()) {
            Console::line(QStringLiteral("⚠️ Failed to save file: ") + failure);
            setSaveFailure(file, failure);
            return;
        }
        if (m_saveFailureFile == file)
            setSaveFailure(file, std::nullopt);
        // Typing that went on during the write keeps the document dirty,
        // unless it came back to the text written. The count spares
        // comparing megabytes when nothing was typed.
        if (m_codeDocument.fileURL == file && (m_textRevision == revision || m_codeDocument.text == text))
            setDirty(false);
        emit fileSaved(file);
    });
    watcher->setFuture(QtConcurrent::run(&m_savePool, [file, text] {
        try {
            writeFileAtomically(file.toLocalFile(), text.toUtf8());
            return QString();
        } catch (...) {
            return describe(std::current_exception());
        }
    }));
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
    return m_pendingSaves.contains(file) ? &m_savePool : QThreadPool::globalInstance();
}

QCoro::Task<> WorkspaceDocumentSession::reloadOpenDocument(QUrl url)
{
    QPointer<WorkspaceDocumentSession> self(this);
    QFuture<QString> readFuture = QtConcurrent::run(readPool(url), [url] {
        try {
            return readTextFile(url.toLocalFile());
        } catch (...) {
            Console::line(QStringLiteral("⚠️ Failed to reload updated file from disk: ")
                + describe(std::current_exception()));
            return QString();
        }
    });
    const QString text = co_await readFuture;
    if (!self || text.isNull())
        co_return;
    // The document moved on to another file meanwhile: this text is not its.
    if (m_codeDocument.fileURL != url)
        co_return;
    changeDocument([&](CodeDocument &document) {
        document.text = text;
        document.rootURLString = urlString(url);
        document.versionID = QUuid::createUuid();
    });
}

} // namespace doveraz
