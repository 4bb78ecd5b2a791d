#pragma once

#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/TextEdit.h"
#include "Doveraz/Editor/UnshownFile.h"
#include "Platform/Foundation/FileStamp.h"

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace doveraz {

struct WrittenFile;

// A save refused because its file was changed on disk since the document read
// or wrote it: the typing that save would have written, kept until the user
// chooses between it and the file's text.
struct SaveConflict
{
    QUrl file;
    QString text;
    // The document's text revision the text is from: an older refusal never
    // replaces newer typing.
    quint64 revision = 0;
};

// The workspace's open document: the selected file, the navigation history,
// the document loaded from the selection, and its autosave. The workspace
// controller owns one and forwards its state and signals to the view.
//
// Invariants:
// - The document's text and its file come from the same read: a load that
//   fails binds no file, so nothing typed can be saved over another file.
// - Only the latest load reaches the document: A is never shown while B is
//   selected.
// - A change the workspace makes itself (a load, a restore or edit by the
//   chat, an emptied document) is never dirty and never autosaved, and stops
//   an autosave still pending for the text it replaced.
// - Saves write the document's text to its own file (UTF-8, atomically) off
//   the GUI thread, one after another in call order; typing during a write
//   keeps the document dirty.
// - A save never writes over a file that changed on disk since the document
//   last read or wrote it (another window's save, a ticket, another program):
//   it is refused, and the typing waits in a SaveConflict until the user keeps
//   it or takes the file's text. Nothing watches the disk; the file is
//   compared at the save (FileWriteGuard).
// - When anyone in the process writes the document's file, the document
//   takes that text, unless it holds typing of its own: then its own next
//   save meets the changed file, and the user chooses.
// - A read of a file (a load, a reload) starts after the saves of that file
//   asked for before it, so it never brings back the text a save replaces.
// - The user's edits change the document's text in place: a keystroke costs
//   the same in a text of any size, and a text still shared with a save is
//   copied once, at the first edit after the save took it, not per key.
// - Everything here is written on the thread that owns the session (the GUI
//   thread).
class WorkspaceDocumentSession : public QObject
{
    Q_OBJECT

public:
    // autosave: the quiet after the last edit before the document is saved.
    explicit WorkspaceDocumentSession(std::chrono::milliseconds autosave, QObject *parent = nullptr);
    // Waits for the saves already queued: nothing typed is lost on closing.
    ~WorkspaceDocumentSession() override;

    const CodeDocument &codeDocument() const { return m_codeDocument; }
    // The selected file the last load could not read; none after any other
    // change of the document.
    const std::optional<UnshownFile> &unshownFile() const { return m_unshownFile; }
    bool isDirty() const { return m_isDirty; }
    // Why the last save of the document's file failed, until one succeeds:
    // its edits are then only in the editor.
    const std::optional<QString> &saveFailure() const { return m_saveFailure; }
    bool suppressAutosave() const { return m_suppressAutosave; }
    // Saves refused because their file changed on disk, oldest first; the
    // user settles the first one with keepMine or takeFilesText.
    const QList<SaveConflict> &saveConflicts() const { return m_conflicts; }
    // Writes the typing of the first conflict over its file as it is now (the
    // document's text when it still shows that file).
    void keepMine();
    // Drops the typing of the first conflict; a document showing that file
    // loads it again.
    void takeFilesText();

    std::optional<QUrl> selection() const { return m_selection; }
    // Every change runs the selection handling (history, a dirty document
    // saved, the new file loaded).
    void setSelection(const std::optional<QUrl> &selection);
    const QList<QUrl> &navHistory() const { return m_navHistory; }
    int navIndex() const { return m_navIndex; }
    bool isNavigatingHistory() const { return m_isNavigatingHistory; }
    bool canGoBack() const { return m_navIndex >= 1; }
    bool canGoForward() const { return m_navIndex < m_navHistory.size() - 1; }
    void pushHistory(const QUrl &url);
    void goBack();
    void goForward();
    // The chat's request to open a file: selected, a dirty document saved, loaded.
    void selectFromChat(const QUrl &url);

    // Loads the file into the document off the GUI thread (a folder empties it;
    // a file that is no text leaves it empty and bound to no file).
    void loadFile(const QUrl &url);
    // The user's edit of the document's text: the whole new text, or one
    // change made in place (an edit that changes nothing or does not fit the
    // text is no edit).
    void setDocumentText(const QString &text);
    void editDocumentText(const TextEdit &edit);
    // Runs after every change of the document's text: dirty and one autosave
    // request, unless the workspace itself made the change.
    void textChanged();
    void saveIfDirty();
    void saveCurrentFile();
    // Before others read these files: a dirty document bound to one of them is
    // saved; the future ends once every save asked for so far is written.
    QFuture<void> saveBeforeReading(const QList<QUrl> &files);
    // Re-reads the file into the document while the document is still bound
    // to it and holds no typing of its own.
    QCoro::Task<> reloadOpenDocument(QUrl url);
    // Before the document goes away (its window closes, the user logs out):
    // waits here for the saves asked for and saves a dirty document now.
    // False when typing is left in a conflict, which the user settles first.
    bool saveBeforeLeaving();

    // Changes the document as the workspace itself: never dirty, never autosaved.
    void changeDocument(const std::function<void(CodeDocument &)> &change);
    // A new root: no selection, an empty document bound to no file, no history.
    void reset();

signals:
    void codeDocumentChanged();
    void dirtyChanged();
    void saveFailureChanged();
    void saveConflictsChanged();
    void selectionChanged();
    void navigationChanged();
    // One per user edit of the document; debounced into saves.
    void autosaveRequested();
    // The document's text was written to this file.
    void fileSaved(const QUrl &file);

private:
    // What the bound file held when the document last read or wrote it. The
    // save thread renews it after each write; every load binds a new one.
    class DiskState
    {
    public:
        explicit DiskState(FileStamp stamp = {}) : m_stamp(std::move(stamp)) {}
        FileStamp stamp() const;
        void setStamp(const FileStamp &stamp);

    private:
        mutable QMutex m_mutex;
        FileStamp m_stamp;
    };
    struct SaveOutcome
    {
        enum class Kind { saved, changedOnDisk, failed } kind = Kind::saved;
        QString failure;
    };
    struct PendingSave
    {
        QUrl file;
        QString text;
        quint64 revision = 0;
        bool overwrite = false;
        QFuture<SaveOutcome> outcome;
    };

    // overwrite: the user chose to write over whatever the file holds.
    void startSave(const QUrl &file, const QString &text, quint64 revision, std::shared_ptr<DiskState> disk,
                   bool overwrite);
    // Applies the outcomes that have come in, in the order the saves were asked for.
    void settleSaves();
    void applySaveOutcome(const PendingSave &save, const SaveOutcome &outcome);
    bool hasPendingSave(const QUrl &file) const;
    SaveConflict *conflictFor(const QUrl &file);
    void keepConflict(const QUrl &file, const QString &text, quint64 revision);
    // Another writer of the process wrote this file.
    void takeWrittenFile(const WrittenFile &written);
    void setDirty(bool dirty);
    void setSaveFailure(const QUrl &file, const std::optional<QString> &failure);
    void userChangedText();
    void handleSelectionChange();
    void emptyDocument();
    // Where a read of the file runs: after its pending saves, else anywhere.
    QThreadPool *readPool(const QUrl &file);

    CodeDocument m_codeDocument;
    std::optional<UnshownFile> m_unshownFile;
    // Counts the changes of the document's text: a save that ends with the
    // count it started with wrote the text as it is.
    quint64 m_textRevision = 0;
    bool m_isDirty = false;
    std::optional<QString> m_saveFailure;
    QUrl m_saveFailureFile;
    QList<SaveConflict> m_conflicts;
    std::shared_ptr<DiskState> m_disk = std::make_shared<DiskState>();
    bool m_suppressAutosave = false;
    std::optional<QUrl> m_selection;
    QList<QUrl> m_navHistory;
    int m_navIndex = -1;
    bool m_isNavigatingHistory = false;

    QTimer m_autosaveTimer;
    // Only the latest load reaches the document.
    quint64 m_loadGeneration = 0;
    // Document saves, one at a time in call order.
    QThreadPool m_savePool;
    // Saves asked for and not yet applied, in call order.
    QList<PendingSave> m_saves;
};

} // namespace doveraz
