#include "Doveraz/Cache/CacheListRows.h"

#include "Doveraz/Cache/ActiveProjectBadge.h"
#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Cache/TagChipsEditor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/RoundedPanel.h"
#include "Platform/UI/SelectableOnPointer.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

using Kind = CacheRowKey::Kind;

// The rows made ready hold this many for a list of `rows`: a tag made or a
// project opened fits in them.
qsizetype roomFor(qsizetype rows)
{
    return rows + rows / 8 + 64;
}

// A list with this much room is kept for the next change: one made with
// room for the list before stays through the rows a few tags add.
qsizetype enoughFor(qsizetype rows)
{
    return rows + rows / 32 + 16;
}

// About a millisecond of first writes into fresh memory per turn.
constexpr qsizetype preparedRowsPerTurn = 8192;

QLabel *selectable(QLabel *label)
{
    // A row's line may be a pixel taller than the text: aligned to its top,
    // the text does not move when the pointer makes it selectable.
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    selectableOnPointer(label);
    return label;
}

ElidedLabel *monospacedUrl(const QString &text, QWidget *parent)
{
    auto *label = new ElidedLabel(text, Qt::ElideMiddle, parent);
    QFont font = textStyleFont(TextStyle::caption2, label->font());
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setToolTip(text);
    selectableOnPointer(label);
    return label;
}

} // namespace

CacheListRows::CacheListRows(VirtualRowList &list, const CacheFilter &filter, ModelContext &modelContext,
                             Binding<QList<FileTag *>> tags, QObject *parent)
    : QObject(parent), m_list(&list), m_filter(&filter), m_modelContext(&modelContext), m_tags(std::move(tags))
{
    m_list->setBuilder([this](const VirtualRowList::Row &row) { return buildRow(CacheRowKey::of(row.key)); });
    QWidget *rows = m_list->viewport();

    m_projectsHeader = secondaryLabel(textStyleLabel({}, TextStyle::subheadline, rows, QFont::Bold));
    m_projectsHeader->setObjectName(QStringLiteral("projectsHeader"));
    m_projectsHeader->hide();

    m_loadingRow = new QWidget(rows);
    m_loadingRow->setObjectName(QStringLiteral("loadingRow"));
    m_loadingRow->hide();
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 24, 0, 24);
    loadingLayout->setSpacing(8);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ProgressSpinner(16, m_loadingRow));
    auto *loadingText = secondaryLabel(textStyleLabel(QStringLiteral("Loading cached models…"), TextStyle::body, m_loadingRow));
    loadingText->setObjectName(QStringLiteral("loadingLabel"));
    loadingLayout->addWidget(loadingText);
    loadingLayout->addStretch(1);

    m_tagsHeaderRow = new QWidget(rows);
    m_tagsHeaderRow->setObjectName(QStringLiteral("tagsHeaderRow"));
    m_tagsHeaderRow->hide();
    auto *tagsHeaderRow = new QHBoxLayout(m_tagsHeaderRow);
    tagsHeaderRow->setContentsMargins(0, 12, 0, 0);
    m_tagsHeader = secondaryLabel(textStyleLabel({}, TextStyle::subheadline, m_tagsHeaderRow, QFont::Bold));
    m_tagsHeader->setObjectName(QStringLiteral("tagsHeader"));
    tagsHeaderRow->addWidget(m_tagsHeader);
    tagsHeaderRow->addStretch(1);
}

void CacheListRows::setTagsHeaderTrailing(QWidget *widget)
{
    widget->setParent(m_tagsHeaderRow);
    m_tagsHeaderRow->layout()->addWidget(widget);
}

void CacheListRows::measureRows()
{
    if (m_projectRowHeight > 0)
        return;
    QWidget *rows = m_list->viewport();
    const CachedProject sampleProject{{}, QStringLiteral("Project"), QStringLiteral("file:///p/"), {}, {}, {}};
    const CachedFile sampleFile{{}, QStringLiteral("File"), QStringLiteral("file:///p/File"), {}};
    ProjectFile sampleRecord(QUuid(), sampleFile.fileName, sampleFile.urlString, std::nullopt);
    FileTag sampleTag(QStringLiteral("tag"));
    const auto heightOf = [rows](QWidget *widget) {
        widget->setParent(rows);
        widget->ensurePolished();
        const int height = widget->sizeHint().height();
        delete widget;
        return height;
    };
    m_projectRowHeight = heightOf(makeProjectRow(sampleProject, false, false));
    m_fileCardHeight = heightOf(makeFileCard(sampleFile, &sampleRecord));
    m_noFilesHeight = heightOf(noFilesLabel());
    m_tagRowHeight = heightOf(makeTagRow(&sampleTag));
    m_panelHeight = heightOf(cacheUnavailablePanel(QStringLiteral("sample"), QStringLiteral("tag"), QStringLiteral("Title"),
                                                   QStringLiteral("Description"), nullptr));
}

void CacheListRows::clear()
{
    m_list->setRows({}, false);
    // The list the rows were in stays the list's, empty, for a later change:
    // a refresh would otherwise make and write a new one after every load.
    m_list->setRows(m_list->takeSpareRows(), false);
}

qsizetype CacheListRows::rowsOnFirstScreens()
{
    measureRows();
    // The view and the screens the list builds below it, of the smallest rows.
    const int smallest = std::max({1, std::min({m_projectRowHeight, m_fileCardHeight, m_noFilesHeight})});
    const int page = std::max(m_list->viewport()->height(), m_list->minimumHeight());
    return 3 * page / smallest + 1;
}

QList<VirtualRowList::Row> CacheListRows::takeRows()
{
    // The list these rows replace is its next spare one, perhaps too small.
    postPrepare();
    if (!std::exchange(m_nextRowsReady, false))
        return m_list->takeSpareRows();
    return std::exchange(m_nextRows, {});
}

void CacheListRows::postPrepare()
{
    SliceScheduler::shared().postOnce(this, m_preparePosted, [this] { prepareNextRows(); });
}

void CacheListRows::prepareNextRows()
{
    // The first write to each page of fresh memory is a page fault, 13 µs
    // apiece on a virtual machine: the entries of every open project written
    // into a list that had to grow took half of a tag edit's turn, and the
    // one tag row a new tag adds made the list grow again. The next list is
    // grown here, with room, and written to its end a slice per turn.
    const qsizetype shown = m_list->rowCount();
    if (m_nextRowsReady && m_nextRows.capacity() >= enoughFor(shown))
        return;
    m_nextRowsReady = false;
    const qsizetype wanted = roomFor(shown);
    if (m_nextRows.isEmpty()) {
        QList<VirtualRowList::Row> spare = m_list->takeSpareRows();
        // Every list here was written to its end when it was made: show()
        // reserves only what it writes, and this writes all it reserves.
        if (spare.capacity() >= enoughFor(shown)) {
            m_nextRows = std::move(spare);
            m_nextRowsReady = true;
            return;
        }
        m_nextRows.reserve(wanted);
    } else if (m_nextRows.capacity() < wanted) {
        m_nextRows.reserve(wanted);
    }
    m_nextRows.resize(std::min(wanted, m_nextRows.size() + preparedRowsPerTurn));
    if (m_nextRows.size() < wanted) {
        postPrepare();
        return;
    }
    m_nextRows.clear();
    m_nextRowsReady = true;
}

void CacheListRows::showLoading()
{
    measureRows();
    QList<VirtualRowList::Row> rows = takeRows();
    VirtualRowList::Row row;
    row.key = CacheRowKey{Kind::loading}.value();
    row.owned = m_loadingRow;
    row.height = m_loadingRow->sizeHint().height();
    rows.append(std::move(row));
    m_list->setRows(std::move(rows), false);
}

void CacheListRows::show(const QSet<PersistentIdentifier> &expanded, const QString &activeProjectURL, bool animated)
{
    m_activeProjectURL = activeProjectURL;
    measureRows();
    const QList<const CachedProject *> &projects = m_filter->filteredProjects();
    const QList<FileTag *> &tags = m_filter->filteredTags();
    m_projectsHeader->setText(QStringLiteral("Projects (%1)").arg(projects.size()));
    m_tagsHeader->setText(QStringLiteral("Tags (%1)").arg(tags.size()));

    // One plain entry per row, tens of thousands when every project is open;
    // widgets come only for the rows in view.
    QList<VirtualRowList::Row> rows = takeRows();
    const auto add = [&rows](CacheRowKey key, int height, int indent, bool reusable) {
        VirtualRowList::Row row;
        row.key = key.value();
        row.height = height;
        row.indent = indent;
        row.reusable = reusable;
        rows.append(std::move(row));
    };
    const auto owned = [&rows](CacheRowKey key, QWidget *widget) {
        VirtualRowList::Row row;
        row.key = key.value();
        row.owned = widget;
        row.height = widget->sizeHint().height();
        rows.append(std::move(row));
    };
    qsizetype count = projects.size() + tags.size() + 8;
    for (const CachedProject *project : projects) {
        if (expanded.contains(project->id))
            count += std::max<qsizetype>(m_filter->filteredFiles(project).size(), 1);
    }
    rows.reserve(count);
    owned({Kind::projectsHeader}, m_projectsHeader);
    const CachedProject *firstProject = m_filter->projects().constData();
    Q_ASSERT(m_filter->projects().size() <= CacheRowKey::maxProjects);
    // Of a first screen's part, the projects whose files are still to come
    // are built again once they are in.
    const qsizetype withFiles = m_filter->projectsWithFiles();
    for (const CachedProject *project : projects) {
        const auto place = quint32(project - firstProject);
        const bool read = withFiles < 0 || qsizetype(place) < withFiles;
        // A project's row stays while the search changes around it.
        if (!expanded.contains(project->id)) {
            add({Kind::project, place}, m_projectRowHeight, 0, read);
            continue;
        }
        add({Kind::openProject, place}, m_projectRowHeight, 0, read);
        // File cards are kept while they stay in view.
        const QList<const CachedFile *> files = m_filter->filteredFiles(project);
        const CachedFile *firstFile = project->files.constData();
        for (const CachedFile *file : files)
            add({Kind::file, place, quint32(file - firstFile)}, m_fileCardHeight, 26, true);
        if (files.isEmpty())
            add({Kind::noFiles, place}, m_noFilesHeight, 26, false);
    }
    if (projects.isEmpty() && m_filter->isFiltering())
        add({Kind::noResults}, m_panelHeight, 0, false);
    owned({Kind::tagsHeader}, m_tagsHeaderRow);
    // The filtered tags keep the order of the loaded ones.
    const QList<FileTag *> &loaded = m_filter->tags();
    qsizetype at = 0;
    for (FileTag *tag : tags) {
        while (at < loaded.size() && loaded[at] != tag)
            ++at;
        add({Kind::tag, 0, quint32(at++)}, m_tagRowHeight, 0, false);
    }
    if (tags.isEmpty() && !m_filter->query().isEmpty())
        add({Kind::noMatchingTags}, m_panelHeight, 0, false);
    m_list->setRows(std::move(rows), animated);
}

QWidget *CacheListRows::buildRow(CacheRowKey key)
{
    const QList<CachedProject> &projects = m_filter->projects();
    switch (key.kind) {
    case Kind::project:
    case Kind::openProject: {
        if (key.project >= projects.size())
            return nullptr;
        const CachedProject &project = projects[key.project];
        const bool active = !m_activeProjectURL.isEmpty() && project.urlString == m_activeProjectURL;
        return makeProjectRow(project, key.kind == Kind::openProject, active);
    }
    case Kind::file: {
        if (key.project >= projects.size() || key.index >= projects[key.project].files.size())
            return nullptr;
        const CachedFile &file = projects[key.project].files[key.index];
        return makeFileCard(file, m_modelContext->model<ProjectFile>(file.id));
    }
    case Kind::noFiles: return noFilesLabel();
    case Kind::tag:
        return key.index < m_filter->tags().size() ? makeTagRow(m_filter->tags()[key.index]) : nullptr;
    case Kind::noResults:
        return cacheUnavailablePanel(QStringLiteral("noResultsPanel"), QStringLiteral("magnifyingglass"),
                                     QStringLiteral("No results"), QStringLiteral("Try a different search or clear filters"),
                                     nullptr);
    case Kind::noMatchingTags:
        return cacheUnavailablePanel(QStringLiteral("noMatchingTagsPanel"), QStringLiteral("tag"),
                                     QStringLiteral("No matching tags"), QStringLiteral("Refine your search"), nullptr);
    case Kind::projectsHeader:
    case Kind::loading:
    case Kind::tagsHeader:
        break;   // widgets of its own, never built
    }
    return nullptr;
}

QWidget *CacheListRows::noFilesLabel()
{
    auto *none = secondaryLabel(textStyleLabel(m_filter->isFiltering() ? QStringLiteral("No matching files")
                                                                        : QStringLiteral("No files"),
                                               TextStyle::caption, nullptr));
    none->setObjectName(QStringLiteral("noFilesLabel"));
    none->setContentsMargins(0, 4, 0, 4);
    return none;
}

QWidget *CacheListRows::makeProjectRow(const CachedProject &project, bool expanded, bool active)
{
    const PersistentIdentifier id = project.id;

    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("projectRow"));
    rowWidget->setProperty("projectTitle", project.title);
    auto *column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);

    auto *label = new QHBoxLayout;
    label->setSpacing(10);
    auto *disclosure = new QToolButton(rowWidget);
    disclosure->setObjectName(QStringLiteral("disclosureButton"));
    disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setAutoRaise(true);
    disclosure->setAccessibleName(expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    connect(disclosure, &QToolButton::clicked, this, [this, id, expanded] { emit expansionRequested(id, !expanded); });
    label->addWidget(disclosure, 0, Qt::AlignTop);
    label->addWidget(cacheSymbolLabel(QStringLiteral("folder.fill"), 16, rowWidget), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = selectable(textStyleLabel(project.title, TextStyle::body, rowWidget));
    title->setObjectName(QStringLiteral("projectTitle"));
    texts->addWidget(title);
    texts->addWidget(monospacedUrl(project.urlString, rowWidget));
    label->addLayout(texts, 1);

    auto *trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    if (active) {
        auto *badge = new ActiveProjectBadge(rowWidget);
        badge->setToolTip(QStringLiteral("Currently active project (open in file browser)"));
        trailing->addWidget(badge);
    }
    auto *count = secondaryLabel(textStyleLabel(QString::number(project.files.size()) + QStringLiteral(" files"),
                                                TextStyle::caption2, rowWidget));
    count->setObjectName(QStringLiteral("fileCount"));
    trailing->addWidget(count);
    label->addLayout(trailing);
    column->addLayout(label);

    return rowWidget;
}

QWidget *CacheListRows::makeFileCard(const CachedFile &cached, ProjectFile *file)
{
    auto *card = new RoundedPanel(QColor(128, 128, 128, 18), 10);
    card->setObjectName(QStringLiteral("fileCard"));
    card->setProperty("fileName", cached.fileName);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(cacheSymbolLabel(QStringLiteral("doc.text"), 14, card));
    auto *name = selectable(textStyleLabel(cached.fileName, TextStyle::callout, card, QFont::Bold));
    name->setObjectName(QStringLiteral("fileName"));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    column->addWidget(monospacedUrl(cached.urlString, card));
    // A file deleted elsewhere since the read has nothing left to tag.
    if (!file)
        return card;

    auto *editor = new TagChipsEditor(*m_modelContext, file, m_tags, card);
    editor->setContentsMargins(0, 2, 0, 0);
    // The filter learns the file's tags from the editor, so no tag's list of
    // files is read again.
    const PersistentIdentifier id = cached.id;
    connect(editor, &TagChipsEditor::tagsChanged, this,
            [this, editor, id] { emit fileTagsChanged(id, editor->currentTags()); });
    column->addWidget(editor);
    return card;
}

QWidget *CacheListRows::makeTagRow(FileTag *tag)
{
    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("tagRow"));
    rowWidget->setProperty("tagName", tag->name());
    auto *column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(cacheSymbolLabel(QStringLiteral("tag.fill"), 14, rowWidget));
    auto *name = selectable(textStyleLabel(tag->name(), TextStyle::body, rowWidget));
    name->setObjectName(QStringLiteral("tagName"));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    const QStringList fileNames = m_filter->fileNamesOf(tag);
    auto *filesLabel = secondaryLabel(textStyleLabel(fileNames.join(QStringLiteral(", ")), TextStyle::caption2, rowWidget));
    filesLabel->setObjectName(QStringLiteral("tagFiles"));
    filesLabel->setWordWrap(true);
    // Two lines' room for every tag, so that every tag row is as tall.
    filesLabel->setFixedHeight(filesLabel->fontMetrics().lineSpacing() * 2 + 2);
    filesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(filesLabel);
    return rowWidget;
}

} // namespace doveraz
