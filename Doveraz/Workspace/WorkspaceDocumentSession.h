#pragma once

#include "Doveraz/Chat/Engine/CodeDocument.h"

#include <QCoro/QCoroTask>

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
    bool isDirty() const { return m_isDirty; }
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
    // The user's edit of the document's text.
    void setDocumentText(const QString &text);
    // Runs after every change of the document's text: dirty and one autosave
    // request, unless the workspace itself made the change.
    void textChanged();
    void saveIfDirty();
    void saveCurrentFile();
    // Re-reads the file into the document while the document is still bound to it.
    QCoro::Task<> reloadOpenDocument(QUrl url);

    // Changes the document as the workspace itself: never dirty, never autosaved.
    void changeDocument(const std::function<void(CodeDocument &)> &change);
    // A new root: no selection, an empty document bound to no file, no history.
    void reset();

signals:
    void codeDocumentChanged();
    void dirtyChanged();
    void selectionChanged();
    void navigationChanged();
    // One per user edit of the document; debounced into saves.
    void autosaveRequested();

private:
    void setDirty(bool dirty);
    void handleSelectionChange();
    void emptyDocument();

    CodeDocument m_codeDocument;
    bool m_isDirty = false;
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
};

} // namespace doveraz
