#pragma once

#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/TextEdit.h"
#include "Doveraz/Editor/UnshownFile.h"

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace doveraz {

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
    // Re-reads the file into the document while the document is still bound to it.
    QCoro::Task<> reloadOpenDocument(QUrl url);

    // Changes the document as the workspace itself: never dirty, never autosaved.
    void changeDocument(const std::function<void(CodeDocument &)> &change);
    // A new root: no selection, an empty document bound to no file, no history.
    void reset();

signals:
    void codeDocumentChanged();
    void dirtyChanged();
    void saveFailureChanged();
    void selectionChanged();
    void navigationChanged();
    // One per user edit of the document; debounced into saves.
    void autosaveRequested();
    // The document's text was written to this file.
    void fileSaved(const QUrl &file);

private:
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
    // Saves asked for and not yet reported back, by file.
    QHash<QUrl, int> m_pendingSaves;
};

} // namespace doveraz
