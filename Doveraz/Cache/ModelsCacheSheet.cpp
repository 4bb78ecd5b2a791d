#include "Doveraz/Cache/ModelsCacheSheet.h"

#include "Doveraz/Cache/CacheFilterBar.h"
#include "Doveraz/Cache/CacheListRows.h"
#include "Doveraz/Cache/CacheStoreJobs.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/VirtualRowList.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace doveraz {

namespace {

constexpr int listMinimumHeight = 460;
// How long a load waits for the window's own save while the store is busy;
// after that it shows what is stored, and the save goes in later by itself.
constexpr std::chrono::seconds windowSaveWait{5};

} // namespace

ModelsCacheSheet::ModelsCacheSheet(const QUrl &projectRootURL, ModelContext &modelContext, QWidget *parent)
    : QDialog(parent)
    , m_modelContext(&modelContext)
    , m_projectRootURL(projectRootURL)
    , m_store(std::make_unique<CacheStoreJobs>(modelContext.container()))
{
    setObjectName(QStringLiteral("ModelsCacheSheet"));
    setWindowTitle(QStringLiteral("Cached Models"));
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    buildHeader(column);
    column->addWidget(horizontalDivider(this, QFrame::Sunken));
    buildList(column);
    column->addWidget(horizontalDivider(this, QFrame::Sunken));
    buildFooter(column);

    m_emptyOverlay = cacheUnavailablePanel(QStringLiteral("emptyCacheOverlay"), QStringLiteral("archivebox"),
                                           QStringLiteral("Nothing cached yet"),
                                           QStringLiteral("Run a task that caches models to see them here."), this);
    m_emptyOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyOverlay->hide();

    dataChanged();
}

ModelsCacheSheet::~ModelsCacheSheet()
{
    // Closing the sheet waits for no job of its worker (a read under way
    // stops at its next rows); the lists read before are freed on a worker.
    m_store.reset();
    CacheSnapshot::dispose(m_filter.setData({}, {}));
}

void ModelsCacheSheet::buildHeader(QVBoxLayout *column)
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("cacheHeader"));
    header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(cacheSymbolLabel(QStringLiteral("shippingbox.fill"), 24, header), 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = textStyleLabel(QStringLiteral("Cached Models"), TextStyle::title2, header, QFont::Bold);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(textStyleFont(TextStyle::body, font()).pointSizeF() * 15.0 / 13.0);
    title->setFont(titleFont);
    titles->addWidget(title);
    titles->addWidget(secondaryLabel(textStyleLabel(QStringLiteral("Browse, search, and tidy up cached content"),
                                           TextStyle::caption, header)));
    row->addLayout(titles);
    row->addStretch(1);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_expandAllButton = new QToolButton(header);
    m_expandAllButton->setObjectName(QStringLiteral("expandAllButton"));
    m_expandAllButton->setProperty("symbol", QStringLiteral("arrow.down.right.and.arrow.up.left"));
    m_expandAllButton->setIcon(cacheSymbolIcon(QStringLiteral("arrow.down.right.and.arrow.up.left")));
    m_expandAllButton->setToolTip(QStringLiteral("Expand all projects"));
    m_expandAllButton->setAutoRaise(true);
    connect(m_expandAllButton, &QToolButton::clicked, this, &ModelsCacheSheet::expandAll);
    controls->addWidget(m_expandAllButton);

    m_collapseAllButton = new QToolButton(header);
    m_collapseAllButton->setObjectName(QStringLiteral("collapseAllButton"));
    m_collapseAllButton->setProperty("symbol", QStringLiteral("arrow.up.left.and.arrow.down.right"));
    m_collapseAllButton->setIcon(cacheSymbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")));
    m_collapseAllButton->setToolTip(QStringLiteral("Collapse all projects"));
    m_collapseAllButton->setAutoRaise(true);
    connect(m_collapseAllButton, &QToolButton::clicked, this, &ModelsCacheSheet::collapseAll);
    controls->addWidget(m_collapseAllButton);

    auto *vline = verticalDivider(header, QFrame::Sunken);
    vline->setFixedHeight(18);
    controls->addWidget(vline);

    m_refreshButton = new QPushButton(cacheSymbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh"), header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setAutoDefault(false);
    connect(m_refreshButton, &QPushButton::clicked, this, &ModelsCacheSheet::load);
    controls->addWidget(m_refreshButton);
    // The arrow turns while a load or a clear runs.
    m_spinTimer = new QTimer(this);
    m_spinTimer->setInterval(60);
    connect(m_spinTimer, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + 30) % 360;
        const QPixmap arrow = cacheSymbolIcon(QStringLiteral("arrow.clockwise")).pixmap(16, 16);
        QPixmap turned(arrow.size());
        turned.fill(Qt::transparent);
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        painter.rotate(m_spinAngle);
        painter.drawPixmap(-arrow.width() / 2, -arrow.height() / 2, arrow);
        painter.end();
        m_refreshButton->setIcon(QIcon(turned));
    });

    auto *done = new QPushButton(QStringLiteral("Done"), header);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setAutoDefault(false);
    // Escape closes the sheet through QDialog's own reject().
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    controls->addWidget(done);
    row->addLayout(controls);
    column->addWidget(header);
}

void ModelsCacheSheet::buildList(QVBoxLayout *column)
{
    m_filterBar = new CacheFilterBar(this);
    connect(m_filterBar, &CacheFilterBar::tagToggled, this, &ModelsCacheSheet::toggleFilterTag);
    connect(m_filterBar, &CacheFilterBar::clearFiltersClicked, this, &ModelsCacheSheet::clearFilters);
    column->addWidget(m_filterBar);

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search projects, files, or tags"));
    m_searchField->setClearButtonEnabled(true);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(14, 8, 14, 4);
    searchRow->addWidget(m_searchField);
    column->addLayout(searchRow);
    connect(m_searchField, &QLineEdit::textChanged, this, [this] {
        m_filter.setQuery(searchText(), m_selectedFilterTagIDs);
        if (isFiltering())
            expandFilteredProjects();
        render();
    });

    m_list = new VirtualRowList(this);
    m_list->setObjectName(QStringLiteral("cacheList"));
    m_list->setMinimumSize(620, listMinimumHeight);
    m_list->setMargins(14, 8, 14, 8);
    m_list->setSpacing(6);
    m_rows = new CacheListRows(*m_list, m_filter, *m_modelContext, Binding<QList<FileTag *>>::to(&m_tags), this);
    connect(m_rows, &CacheListRows::expansionRequested, this, &ModelsCacheSheet::setExpanded);
    // The editor has redrawn its own chips; the rest of the sheet follows
    // once the editor's handler has returned.
    connect(m_rows, &CacheListRows::fileTagsChanged, this,
            [this](const PersistentIdentifier &file, const QList<FileTag *> &carried) {
                QTimer::singleShot(0, this, [this, file, carried] {
                    m_filter.setTags(m_tags);
                    m_filter.setFileTags(file, carried);
                    queryChanged();
                });
            });

    auto *newTagRow = new QWidget;
    newTagRow->setMaximumWidth(360);
    auto *newTagLayout = new QHBoxLayout(newTagRow);
    newTagLayout->setContentsMargins(0, 0, 0, 0);
    newTagLayout->setSpacing(8);
    m_newTagField = new QLineEdit(newTagRow);
    m_newTagField->setObjectName(QStringLiteral("newTagField"));
    m_newTagField->setPlaceholderText(QStringLiteral("New tag name"));
    m_newTagField->setMinimumWidth(180);
    newTagLayout->addWidget(m_newTagField, 1);
    m_newTagButton = new QPushButton(cacheSymbolIcon(QStringLiteral("plus")), QStringLiteral("Add"), newTagRow);
    m_newTagButton->setObjectName(QStringLiteral("newTagButton"));
    m_newTagButton->setToolTip(QStringLiteral("Create a new tag"));
    m_newTagButton->setAutoDefault(false);
    m_newTagButton->setEnabled(false);
    newTagLayout->addWidget(m_newTagButton);
    m_rows->setTagsHeaderTrailing(newTagRow);
    connect(m_newTagField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_newTagButton->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_newTagField, &QLineEdit::returnPressed, this, &ModelsCacheSheet::createTag);
    connect(m_newTagButton, &QPushButton::clicked, this, &ModelsCacheSheet::createTag);

    column->addWidget(m_list, 1);
    // The list's rows in and around view come before the bar's chips, and
    // so does the rest of a load (see setLoading()).
    m_filterBar->setWaitWhile([list = m_list] { return list->isBuilding(); });
}

void ModelsCacheSheet::buildFooter(QVBoxLayout *column)
{
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("cacheFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 10, 14, 10);
    auto *warning = cacheSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, footer);
    warning->setAlignment(Qt::AlignVCenter);
    row->addWidget(warning);
    row->addWidget(secondaryLabel(textStyleLabel(QStringLiteral("Clear all cached projects, files, and tags"),
                                        TextStyle::caption, footer)));
    row->addStretch(1);
    m_clearCacheButton = new QPushButton(cacheSymbolIcon(QStringLiteral("trash.fill")), QStringLiteral("Clear Cache"), footer);
    m_clearCacheButton->setObjectName(QStringLiteral("clearCacheButton"));
    m_clearCacheButton->setToolTip(QStringLiteral("Permanently delete all cached projects, files, and tags."));
    m_clearCacheButton->setAutoDefault(false);
    m_clearCacheButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #d93025; color: white; border-radius: 5px; padding: 4px 12px; }"
        "QPushButton:disabled { background: #e8a29c; color: #f6f6f6; }"));
    connect(m_clearCacheButton, &QPushButton::clicked, this, &ModelsCacheSheet::confirmClear);
    row->addWidget(m_clearCacheButton);
    column->addWidget(footer);
}

void ModelsCacheSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        load();
    }
}

void ModelsCacheSheet::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const QSize hint = m_emptyOverlay->sizeHint().expandedTo(QSize(320, 0));
    m_emptyOverlay->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
}

QString ModelsCacheSheet::searchText() const
{
    return m_searchField->text();
}

void ModelsCacheSheet::setProjectRootURL(const QUrl &projectRootURL)
{
    if (projectRootURL == m_projectRootURL)
        return;
    m_projectRootURL = projectRootURL;
    expandActiveProject();
    // The active project's badge moves: no project row is kept.
    m_rows->clear();
    render();
}

bool ModelsCacheSheet::isActive(const Project *project) const
{
    return isActiveURL(project->urlString());
}

bool ModelsCacheSheet::isActiveURL(const QString &projectURLString) const
{
    return !m_projectRootURL.isEmpty() && projectURLString == activeProjectURL();
}

QString ModelsCacheSheet::activeProjectURL() const
{
    return m_projectRootURL.isEmpty() ? QString() : urlString(m_projectRootURL);
}

bool ModelsCacheSheet::isCacheEmpty() const
{
    return m_filter.projects().isEmpty() && m_filter.fileCount() == 0 && m_tags.isEmpty() && !m_isLoading;
}

void ModelsCacheSheet::load()
{
    startDetached(reload(), this, [](std::exception_ptr error) {
        Console::line(QStringLiteral("SwiftData fetch error: ") + describe(error));
    });
}

QCoro::Task<> ModelsCacheSheet::reload()
{
    QPointer<ModelsCacheSheet> self(this);
    const int generation = ++m_loadGeneration;
    setLoading(true);
    if (!m_hasData)
        renderList();
    // The read is of what is stored, on the worker: an edit of the window
    // whose save is still waiting for a busy store (another writer, the
    // store's log restart) would be missing from it, a tag shown without the
    // file just given it. Its save goes first.
    if (m_modelContext->hasChanges()) {
        try {
            co_await m_modelContext->saveWhenStoreIsFree(windowSaveWait);
        } catch (const std::exception &error) {
            if (self)
                Console::line(QStringLiteral("SwiftData save pending changes error: ") + describe(error));
        }
        if (!self || generation != m_loadGeneration)
            co_return;
    }
    const CacheStoreJobs::Reading parts = m_store->read(firstScreen());
    co_await QFuture<void>(parts.firstScreen);
    if (QFuture<CacheSnapshot> first = parts.firstScreen; first.resultCount() > 0) {
        CacheSnapshot part = first.takeResult();
        if (!self || generation != m_loadGeneration) {
            CacheSnapshot::dispose(std::move(part));
            co_return;
        }
        showFirstScreen(std::move(part));
    }
    QFuture<CacheSnapshot> reading = parts.whole;
    co_await reading;
    CacheSnapshot snapshot;
    try {
        snapshot = reading.takeResult();
    } catch (const std::exception &error) {
        if (self && generation == m_loadGeneration)
            Console::line(QStringLiteral("SwiftData fetch error: ") + describe(error));
    }
    if (!self || generation != m_loadGeneration) {
        CacheSnapshot::dispose(std::move(snapshot));
        co_return;
    }
    showSnapshot(std::move(snapshot));
    emit loadFinished();
}

namespace {

// The first screens shown from a part are those of the whole read: the same
// projects, and the same files of those whose files the part held.
bool showsTheSame(const QList<CachedProject> &part, qsizetype withFiles, const QList<CachedProject> &whole)
{
    if (withFiles < 0 || part.size() != whole.size())
        return false;
    for (qsizetype i = 0; i < part.size(); ++i) {
        const CachedProject &a = part[i];
        const CachedProject &b = whole[i];
        if (a.id != b.id || a.title != b.title || a.urlString != b.urlString)
            return false;
        if (i >= withFiles)
            continue;
        if (a.files.size() != b.files.size())
            return false;
        for (qsizetype f = 0; f < a.files.size(); ++f) {
            if (a.files[f].id != b.files[f].id || a.files[f].fileName != b.files[f].fileName
                || a.files[f].urlString != b.files[f].urlString)
                return false;
        }
    }
    return true;
}

} // namespace

CacheFirstScreen ModelsCacheSheet::firstScreen()
{
    CacheFirstScreen screen;
    // A search's first screen is the whole read's: it is read at once.
    if (isFiltering())
        return screen;
    screen.expanded = m_expandedProjects;
    screen.activeProjectURL = activeProjectURL();
    screen.allExpanded = m_expandAllWhenRead;
    screen.rows = m_rows->rowsOnFirstScreens();
    return screen;
}

bool ModelsCacheSheet::takeData(CacheSnapshot snapshot)
{
    // The tags are the window context's objects, which the cards edit, in
    // the order read; a few hundred at most, and their files are not read here.
    QList<FileTag *> tags;
    try {
        QHash<PersistentIdentifier, FileTag *> here;
        for (FileTag *tag : m_modelContext->fetch<FileTag>())
            here.insert(tag->persistentModelID(), tag);
        for (const CachedTag &cached : std::as_const(snapshot.tags)) {
            if (FileTag *tag = here.value(cached.id))
                tags.append(tag);
        }
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData fetch FileTag error: ") + describe(error));
    }
    m_tags = tags;
    QSet<PersistentIdentifier> loaded;
    for (const FileTag *tag : std::as_const(m_tags))
        loaded.insert(tag->persistentModelID());
    m_selectedFilterTagIDs.intersect(loaded);
    m_hasData = true;
    // The rows name places in the snapshot they were made from, and the
    // records may be others now: no row of the old lists is kept, unless
    // they were made from this read's first part and show what it shows.
    const bool kept = showsTheSame(m_filter.projects(), m_filter.projectsWithFiles(), snapshot.projects);
    if (!kept)
        m_rows->clear();
    CacheSnapshot::dispose(m_filter.setData(std::move(snapshot), m_tags));
    m_filter.setQuery(searchText(), m_selectedFilterTagIDs);
    expandActiveProject();
    if (m_expandAllWhenRead)
        expandEveryProject();
    return kept;
}

void ModelsCacheSheet::expandEveryProject()
{
    for (const CachedProject &project : m_filter.projects())
        m_expandedProjects.insert(project.id);
}

void ModelsCacheSheet::showFirstScreen(CacheSnapshot part)
{
    takeData(std::move(part));
    render();
}

void ModelsCacheSheet::showSnapshot(CacheSnapshot snapshot)
{
    for (const QString &line : std::as_const(snapshot.errors))
        Console::line(line);
    const bool kept = takeData(std::move(snapshot));
    // Every project the whole read brought is open; later reads keep what the user chose.
    m_expandAllWhenRead = false;
    setLoading(false);
    // The rows of the first part stay as they are, still fading in; the
    // rest joins them.
    render(!kept);
}

void ModelsCacheSheet::setLoading(bool loading)
{
    m_isLoading = loading;
    // A load's whole read, coming in while a batch of chips was made, held
    // the window as long as both: the batches wait for its end.
    m_filterBar->setPaused(loading);
    if (loading) {
        m_spinTimer->start();
    } else {
        m_spinTimer->stop();
        m_spinAngle = 0;
        m_refreshButton->setIcon(cacheSymbolIcon(QStringLiteral("arrow.clockwise")));
    }
    updateChrome();
}

void ModelsCacheSheet::expandAll()
{
    // Asked before the first read is in: every project it brings opens.
    m_expandAllWhenRead = !m_hasData;
    expandEveryProject();
    render();
}

void ModelsCacheSheet::collapseAll()
{
    m_expandAllWhenRead = false;
    m_expandedProjects.clear();
    render();
}

void ModelsCacheSheet::expandActiveProject()
{
    if (m_projectRootURL.isEmpty())
        return;
    const QList<CachedProject> &projects = m_filter.projects();
    const auto active = std::find_if(projects.cbegin(), projects.cend(),
                                     [this](const CachedProject &project) { return isActiveURL(project.urlString); });
    if (active != projects.cend())
        m_expandedProjects.insert(active->id);
}

void ModelsCacheSheet::toggleFilterTag(const FileTag *tag)
{
    const PersistentIdentifier id = tag->persistentModelID();
    if (!m_selectedFilterTagIDs.remove(id))
        m_selectedFilterTagIDs.insert(id);
    queryChanged();
}

void ModelsCacheSheet::clearFilters()
{
    // Both are empty before the search-text rule looks: run between the two,
    // with the tags still selected, it would open the projects of their files.
    {
        const QSignalBlocker quiet(m_searchField);
        m_searchField->clear();
    }
    m_selectedFilterTagIDs.clear();
    queryChanged();
}

void ModelsCacheSheet::expandFilteredProjects()
{
    for (const CachedProject *project : m_filter.filteredProjects())
        m_expandedProjects.insert(project->id);
}

void ModelsCacheSheet::createTag()
{
    const QString name = m_newTagField->text().trimmed();
    if (name.isEmpty())
        return;
    const bool exists = std::any_of(m_tags.cbegin(), m_tags.cend(), [&name](const FileTag *tag) {
        return tag->name().compare(name, Qt::CaseInsensitive) == 0;
    });
    if (exists) {
        m_newTagField->clear();
        return;
    }
    auto *tag = new FileTag(name);
    m_modelContext->insert(tag);
    try {
        m_modelContext->save();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData save new FileTag error: ") + describe(error));
    }
    QList<FileTag *> grown = m_tags;
    grown.append(tag);
    m_newTagField->clear();
    setTags(grown);
}

void ModelsCacheSheet::setTags(const QList<FileTag *> &tags)
{
    m_tags = tags;
    dataChanged();
}

void ModelsCacheSheet::confirmClear()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear Cache?"),
                                QStringLiteral("This will permanently delete all cached projects, files, and tags. "
                                               "This action cannot be undone."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearCacheConfirm"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelClearButton"));
    QPushButton *clear = box->addButton(QStringLiteral("Clear Cache"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearButton"));
    box->setDefaultButton(cancel);
    connect(clear, &QPushButton::clicked, this, [this] {
        // Not tied to the sheet: the clear runs to its end even if it closes.
        startDetached(clearAll(), [](std::exception_ptr error) {
            Console::line(QStringLiteral("SwiftData clear cache error: ") + describe(error));
        });
    });
    m_clearConfirm = box;
    box->open();
}

QCoro::Task<> ModelsCacheSheet::clearAll()
{
    QPointer<ModelsCacheSheet> self(this);
    // A load that is under way shows nothing once the clear has started,
    // and its read stops at its next rows rather than holding the worker
    // the clear runs on.
    ++m_loadGeneration;
    setLoading(true);
    QFuture<void> clearing = m_store->clear();
    try {
        co_await clearing; // hands on the job's error, if any
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData clear cache error: ") + describe(error));
    }
    if (!self)
        co_return;
    m_tags.clear();
    m_selectedFilterTagIDs.clear();
    m_hasData = false;
    m_rows->clear();
    CacheSnapshot::dispose(m_filter.setData({}, {}));
    co_await reload();
    if (!self)
        co_return;
    emit clearFinished();
}

void ModelsCacheSheet::dataChanged()
{
    m_filter.setTags(m_tags);
    queryChanged();
}

void ModelsCacheSheet::queryChanged()
{
    m_filter.setQuery(searchText(), m_selectedFilterTagIDs);
    render();
}

void ModelsCacheSheet::updateChrome()
{
    m_refreshButton->setEnabled(!m_isLoading);
    m_clearCacheButton->setEnabled(!m_isLoading && !isCacheEmpty());
    const bool empty = isCacheEmpty();
    if (empty != m_overlayShown) {
        m_overlayShown = empty;
        ViewAnimation::fade(m_emptyOverlay, empty, isVisible() ? ViewTiming::spring() : ViewTiming{});
    }
    if (empty)
        m_emptyOverlay->raise();
}

void ModelsCacheSheet::render(bool animated)
{
    renderFilterBar();
    renderList(animated);
    updateChrome();
}

void ModelsCacheSheet::renderFilterBar()
{
    // The bar comes with the first tag, its "Clear Filters" button with the
    // first filter. The list gives up the room for them and the sheet keeps its
    // size: a window that grows while the user tags and filters jumps under
    // the pointer.
    // Showing the bar lays the sheet out at once: its height comes first.
    const int barHeight = m_filterBar->barHeight();
    m_filterBar->setFixedHeight(barHeight);
    m_list->setMinimumHeight(listMinimumHeight + (m_tags.isEmpty() ? barHeight : 0));
    m_filterBar->setVisible(!m_tags.isEmpty());
    m_filterBar->showTags(m_tags, m_selectedFilterTagIDs, isFiltering());
}

void ModelsCacheSheet::renderList(bool animated)
{
    if (m_isLoading && !m_hasData) {
        // Nothing read yet: the list says so until the first read is in.
        m_rows->showLoading();
        return;
    }
    m_rows->show(m_expandedProjects, activeProjectURL(), animated && m_loadedOnce);
}

void ModelsCacheSheet::setExpanded(const PersistentIdentifier &id, bool expanded)
{
    if (expanded)
        m_expandedProjects.insert(id);
    else
        m_expandedProjects.remove(id);
    // After the click's handler: the row holding the button is built again.
    QTimer::singleShot(0, this, [this] { renderList(); });
}

} // namespace doveraz
