#pragma once

#include "Doveraz/Cache/CacheFilter.h"
#include "Platform/Persistence/PersistentIdentifier.h"
#include "Platform/UI/VirtualRowList.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace doveraz {

class FileTag;
class FilterTagChip;
class ModelActor;
class ModelContext;
class Project;
class ProjectFile;

// The window-modal sheet over what the store holds for the cache: every
// project with its files, every tag; search, tag filter, tagging, new tags and
// clearing the whole cache. The lists are its own view state, loaded when it
// is first shown, on Refresh and after a clear: read as plain values on a
// worker's context (the GUI thread never loads a large cache's records), shown
// as "Loading…" until the first read is in. Tagging works on the window's main
// context: a file card takes its file's record from there when it is built.
//
// The clear runs in one transaction on a context of its own (a worker's), so a
// failure leaves both the store and the main context as they were; the main
// context learns of a successful clear from the store's change notification.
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
    void letGo(CacheSnapshot snapshot);
    ModelActor &storeActor();
    bool isActiveURL(const QString &urlString) const;
    void setTags(const QList<FileTag *> &tags);
    // The tags or the links between tags and files changed.
    void dataChanged();
    void queryChanged();
    void render();
    void renderFilterBar();
    void buildFilterStrip();
    int filterBarHeight();
    void renderList();
    void measureRows();
    void updateChrome();
    QWidget *makeProjectRow(const CachedProject *project);
    // file: the card's record in the window's context; null when it is gone.
    QWidget *makeFileCard(const CachedFile *cached, ProjectFile *file);
    QWidget *makeTagRow(FileTag *tag);
    QWidget *noFilesLabel();
    QWidget *buildRow(const VirtualRowList::Row &row);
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
    // Reads and the clear run on it one after another, in call order.
    std::unique_ptr<ModelActor> m_storeActor;
    // Set to stop the read under way: a later load or a clear wants the
    // worker, or the sheet is going.
    std::shared_ptr<std::atomic<bool>> m_readCancelled;

    QToolButton *m_expandAllButton = nullptr;
    QToolButton *m_collapseAllButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QTimer *m_spinTimer = nullptr;
    int m_spinAngle = 0;
    QScrollArea *m_filterBar = nullptr;
    QWidget *m_filterStrip = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QList<FilterTagChip *> m_chips;
    QList<FileTag *> m_chipTags;
    QStringList m_chipNames;
    bool m_chipsPending = false;   // more chips are made in the next turn
    bool m_inChipTurn = false;     // this turn makes them
    QPushButton *m_clearFiltersButton = nullptr;
    int m_filterBarHeight = 0;
    QLineEdit *m_searchField = nullptr;
    VirtualRowList *m_list = nullptr;
    QLabel *m_projectsHeader = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_tagsHeaderRow = nullptr;
    QLabel *m_tagsHeader = nullptr;
    QLineEdit *m_newTagField = nullptr;
    QPushButton *m_newTagButton = nullptr;
    int m_projectRowHeight = 0;
    int m_fileCardHeight = 0;
    int m_noFilesHeight = 0;
    int m_tagRowHeight = 0;
    int m_panelHeight = 0;
    QPushButton *m_clearCacheButton = nullptr;
    QWidget *m_emptyOverlay = nullptr;
    bool m_overlayShown = false;
    QPointer<QMessageBox> m_clearConfirm;
};

} // namespace doveraz
