#pragma once

#include "Doveraz/Cache/CacheFilter.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <memory>

class QLineEdit;
class QMessageBox;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace doveraz {

class CacheFilterBar;
class CacheListRows;
class CacheStoreJobs;
class FileTag;
class ModelContext;
class Project;
class VirtualRowList;

// The window-modal sheet over what the store holds for the cache: every
// project with its files, every tag; search, tag filter, tagging, new tags and
// clearing the whole cache. The lists are its own view state, loaded when it
// is first shown, on Refresh and after a clear: read as plain values on a
// worker's context (the GUI thread never loads a large cache's records), shown
// as "Loading…" until the first read is in. The sheet holds the state (what is
// open, which tags filter, the search) and the flow of loads and the clear;
// its parts are the filter bar (CacheFilterBar), the list's rows
// (CacheListRows, tagging on the window's main context) and the work on the
// store (CacheStoreJobs, whose clear is one transaction on a worker's context).
class ModelsCacheSheet : public QDialog
{
    Q_OBJECT

public:
    ModelsCacheSheet(const QUrl &projectRootURL, ModelContext &modelContext, QWidget *parent = nullptr);
    ~ModelsCacheSheet() override;

    // The workspace's open root changed while the sheet is shown.
    void setProjectRootURL(const QUrl &projectRootURL);
    QUrl projectRootURL() const { return m_projectRootURL; }

    void load();
    void expandAll();
    void collapseAll();
    void expandActiveProject();
    bool isActive(const Project *project) const;
    bool isCacheEmpty() const;

    bool isFiltering() const { return m_filter.isFiltering(); }
    const QList<const CachedProject *> &filteredProjects() const { return m_filter.filteredProjects(); }
    QList<const CachedFile *> filteredFiles(const CachedProject *project) const { return m_filter.filteredFiles(project); }
    const QList<FileTag *> &filteredTags() const { return m_filter.filteredTags(); }
    void toggleFilterTag(const FileTag *tag);
    void clearFilters();
    void expandFilteredProjects();

    void createTag();
    QCoro::Task<> clearAll();

    const QList<CachedProject> &projects() const { return m_filter.projects(); }
    // Every stored file, in a project or not.
    qsizetype fileCount() const { return m_filter.fileCount(); }
    const QList<FileTag *> &tags() const { return m_tags; }
    bool isLoading() const { return m_isLoading; }
    const QSet<PersistentIdentifier> &expandedProjects() const { return m_expandedProjects; }
    const QSet<PersistentIdentifier> &selectedFilterTagIDs() const { return m_selectedFilterTagIDs; }
    QString searchText() const;

signals:
    // A load has finished: the lists show what the store held.
    void loadFinished();
    // A clear (started from the confirmation) has finished and the lists are loaded again.
    void clearFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    void buildList(QVBoxLayout *column);
    void buildFooter(QVBoxLayout *column);
    void setLoading(bool loading);
    // Reads the store on the worker and shows what it read, unless a later
    // load started meanwhile.
    QCoro::Task<> reload();
    void showSnapshot(CacheSnapshot snapshot);
    // What the first screens show is read first (for a list without a
    // filter); the load goes on.
    CacheFirstScreen firstScreen();
    void showFirstScreen(CacheSnapshot part);
    // Takes the snapshot and the window's tags for it; true when the rows
    // shown stay (they were made from this read's first part).
    bool takeData(CacheSnapshot snapshot);
    void expandEveryProject();
    bool isActiveURL(const QString &urlString) const;
    // The URL of the window's project; empty without one.
    QString activeProjectURL() const;
    void setTags(const QList<FileTag *> &tags);
    // The tags or the links between tags and files changed.
    void dataChanged();
    void queryChanged();
    // animated: the rows that stay move, those that come fade in.
    void render(bool animated = true);
    void renderFilterBar();
    void renderList(bool animated = true);
    void updateChrome();
    void setExpanded(const PersistentIdentifier &id, bool expanded);
    void confirmClear();

    ModelContext *m_modelContext;
    QUrl m_projectRootURL;
    QList<FileTag *> m_tags;
    bool m_isLoading = false;
    bool m_hasData = false;   // a read has come in since the sheet was made or cleared
    bool m_expandAllWhenRead = false;
    int m_loadGeneration = 0;
    QSet<PersistentIdentifier> m_expandedProjects;
    QSet<PersistentIdentifier> m_selectedFilterTagIDs;
    bool m_loadedOnce = false;
    CacheFilter m_filter;
    // Reads and the clear run on its worker one after another, in call order.
    std::unique_ptr<CacheStoreJobs> m_store;

    QToolButton *m_expandAllButton = nullptr;
    QToolButton *m_collapseAllButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QTimer *m_spinTimer = nullptr;
    int m_spinAngle = 0;
    CacheFilterBar *m_filterBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    VirtualRowList *m_list = nullptr;
    CacheListRows *m_rows = nullptr;
    QLineEdit *m_newTagField = nullptr;
    QPushButton *m_newTagButton = nullptr;
    QPushButton *m_clearCacheButton = nullptr;
    QWidget *m_emptyOverlay = nullptr;
    bool m_overlayShown = false;
    QPointer<QMessageBox> m_clearConfirm;
};

} // namespace doveraz
