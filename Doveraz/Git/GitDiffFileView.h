#pragma once

#include "Doveraz/Git/DiffRow.h"
#include "Doveraz/Git/DiffRowChanges.h"

#include <QFont>
#include <QPalette>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QTextEdit;
class QProgressBar;
class QStackedWidget;
class QTextDocument;
class QToolButton;

namespace doveraz {

class GitStore;

// The git diff of one file as numbered, coloured lines. It loads the diff
// through the store's git service, reloads whenever the store publishes a
// status, and on its refresh button. Git runs on a worker thread so a slow
// repository never freezes the window; when git cannot run at all, the view
// shows the error instead of "No changes".
class GitDiffFileView : public QWidget
{
    Q_OBJECT

public:
    GitDiffFileView(GitStore *store, QUrl fileURL, bool includeStaged, double numberGutterWidth,
                    QWidget *parent = nullptr);
    ~GitDiffFileView() override;

    const QList<DiffRow> &rows() const { return m_rows; }
    bool loading() const { return m_runningLoads > 0; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QUrl fileURL() const { return m_fileURL; }

    // Loads the diff and replaces the rows; without force nothing starts while
    // a load runs. Of loads that overlap, the one started last is shown.
    void reloadRows(bool force);
    void loadDiff() { reloadRows(false); }

    // The file's path below root, or nothing for a file outside it and for the root itself.
    static std::optional<QString> relativePath(const QUrl &root, const QUrl &file);

signals:
    // A load has finished; the rows (or error) shown are those of the load
    // started last, once it has finished.
    void rowsLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct LoadResult;
    void finishLoad(quint64 generation, LoadResult result);
    // Whether a load may bring the new rows as changes to the shown ones, and
    // whether its changes still apply to what is shown.
    bool canChangeShownRows() const;
    bool canChangeShownRowsTo(const LoadResult &result) const;
    // Shows m_rows (or the error): as the changes to the shown document, or
    // as the document given, or one built here when there is neither.
    void render(std::optional<QList<DiffRowChanges::Run>> changes, std::shared_ptr<QTextDocument> document,
                const QPalette &palette, const QFont &font);
    void changeShownRows(const QList<DiffRowChanges::Run> &runs);

    QPointer<GitStore> m_store;
    const QUrl m_fileURL;
    const bool m_includeStaged;
    const double m_numberGutterWidth;
    QList<DiffRow> m_rows;
    // The document on screen, once rows were shown: built on a worker, freed
    // on one, changed in place for a diff that changed a little; and the
    // palette and font its rows were laid out in.
    std::shared_ptr<QTextDocument> m_shownDocument;
    QPalette m_documentPalette;
    QFont m_documentFont;
    int m_runningLoads = 0;
    // Of the load started last; only its result is shown.
    quint64 m_loadGeneration = 0;
    std::optional<QString> m_errorMessage;
    bool m_shownOnce = false;
    // What the rows on screen were made from.
    struct ShownDiff
    {
        QString text;
        std::optional<QString> error;
    };
    std::optional<ShownDiff> m_shownDiff;

    QProgressBar *m_progress;
    QToolButton *m_refreshButton;
    QStackedWidget *m_content;
    QTextEdit *m_rowsView;
    QWidget *m_gutter;
    QLabel *m_noChangesLabel;
    QLabel *m_errorLabel;
};

} // namespace doveraz
