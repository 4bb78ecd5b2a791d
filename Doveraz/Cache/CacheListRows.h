#pragma once

#include "Doveraz/Cache/CacheRowKey.h"
#include "Doveraz/Model/FileTag.h"
#include "Platform/Persistence/PersistentIdentifier.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/VirtualRowList.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QLabel;

namespace doveraz {

class CacheFilter;
struct CachedFile;
struct CachedProject;
class ModelContext;
class ProjectFile;

// The rows of the cache sheet's list: one plain entry, named by a
// CacheRowKey, for every row of what the filter lets through (tens of
// thousands when every project is open), and the widget of each row the list
// shows, made from the record the key names. The headers and the loading row
// are widgets of its own that the list only places.
//
// The entries are written into a list of rows made ready in the turns after
// the last show (see prepareNextRows()), so the turn of an edit never writes
// tens of thousands of entries into fresh memory.
//
// Tagging works on the window's context: a file card takes its file's record
// from there when it is built, and its editor reads and grows the sheet's
// tag list through the binding.
class CacheListRows : public QObject
{
    Q_OBJECT

public:
    CacheListRows(VirtualRowList &list, const CacheFilter &filter, ModelContext &modelContext,
                  Binding<QList<FileTag *>> tags, QObject *parent = nullptr);

    // The widget at the tags header's trailing end.
    void setTagsHeaderTrailing(QWidget *widget);

    // Nothing read yet: only the loading row.
    void showLoading();
    // What the filter lets through; the projects in expanded open, the
    // project at activeProjectURL badged. animated: the rows that stay move.
    void show(const QSet<PersistentIdentifier> &expanded, const QString &activeProjectURL, bool animated);
    // No row is kept: the records they show are going, or a badge moves.
    void clear();
    // At most how many rows the list shows and builds ahead from its top.
    qsizetype rowsOnFirstScreens();
    // The list the next change fills is still being made ready, in the
    // turns to come.
    bool isPreparingRows() const { return m_preparePosted; }

signals:
    // A project's disclosure button was clicked.
    void expansionRequested(const PersistentIdentifier &project, bool expanded);
    // A card's editor attached or detached tags; tags: the file's now.
    void fileTagsChanged(const PersistentIdentifier &file, const QList<FileTag *> &tags);

private:
    // An empty list, with room, for the next rows.
    QList<VirtualRowList::Row> takeRows();
    void prepareNextRows();
    void measureRows();
    QWidget *buildRow(CacheRowKey key);
    QWidget *makeProjectRow(const CachedProject &project, bool expanded, bool active);
    // file: the card's record in the window's context; null when it is gone.
    QWidget *makeFileCard(const CachedFile &cached, ProjectFile *file);
    QWidget *makeTagRow(FileTag *tag);
    QWidget *noFilesLabel();

    VirtualRowList *m_list;
    const CacheFilter *m_filter;
    ModelContext *m_modelContext;
    Binding<QList<FileTag *>> m_tags;
    QString m_activeProjectURL;
    // The next show's rows: written to the end of their room while ready.
    QList<VirtualRowList::Row> m_nextRows;
    bool m_nextRowsReady = false;
    // A slice of the writing waits for its turn of the shared SliceScheduler.
    void postPrepare();
    bool m_preparePosted = false;

    QLabel *m_projectsHeader = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_tagsHeaderRow = nullptr;
    QLabel *m_tagsHeader = nullptr;
    int m_projectRowHeight = 0;
    int m_fileCardHeight = 0;
    int m_noFilesHeight = 0;
    int m_tagRowHeight = 0;
    int m_panelHeight = 0;
};

} // namespace doveraz
