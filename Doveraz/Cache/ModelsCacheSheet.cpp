#include "Doveraz/Cache/ModelsCacheSheet.h"

#include "Doveraz/Cache/ActiveProjectBadge.h"
#include "Doveraz/Cache/FilterTagChip.h"
#include "Doveraz/Cache/TagChipsEditor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ContentUnavailablePanel.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/FadeScaleEffect.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/RoundedPanel.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/VirtualRowList.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroFuture>
#include <QApplication>
#include <QFrame>
#include <QHash>
#include <QStyle>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace doveraz {

namespace {

constexpr int listMinimumHeight = 460;

QPixmap symbolPixmap(const QString &symbol, int size)
{
    // Each symbol is drawn once per size (and style): a fallback symbol is
    // read from an image file each time it is asked for, and every row and
    // card shows one.
    static QHash<QString, QPixmap> drawn;
    const QString key = QStringLiteral("%1@%2/%3").arg(symbol).arg(size).arg(quintptr(QApplication::style()));
    auto found = drawn.find(key);
    if (found == drawn.end())
        found = drawn.insert(key, cacheSymbolIcon(symbol).pixmap(size, size));
    return *found;
}

QLabel *iconLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, size));
    label->setAlignment(Qt::AlignTop);
    return label;
}

QWidget *unavailablePanel(const QString &objectName, const QString &symbol, const QString &title,
                          const QString &description, QWidget *parent)
{
    return contentUnavailablePanel(objectName, symbolPixmap(symbol, 40), title, TextStyle::title2, description, parent);
}

QLabel *selectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}


} // namespace

ModelsCacheSheet::ModelsCacheSheet(const QUrl &projectRootURL, ModelContext &modelContext, QWidget *parent)
    : QDialog(parent), m_modelContext(&modelContext), m_projectRootURL(projectRootURL)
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

    m_emptyOverlay = unavailablePanel(QStringLiteral("emptyCacheOverlay"), QStringLiteral("archivebox"),
                                      QStringLiteral("Nothing cached yet"),
                                      QStringLiteral("Run a task that caches models to see them here."), this);
    m_emptyOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyOverlay->hide();

    dataChanged();
}

ModelsCacheSheet::~ModelsCacheSheet()
{
    // A read under way stops at its next row, so closing the sheet does not
    // wait for it; the lists read before are freed on a worker.
    if (m_readCancelled)
        m_readCancelled->store(true);
    m_storeActor.reset();
    letGo(m_filter.setData({}, {}));
}

void ModelsCacheSheet::buildHeader(QVBoxLayout *column)
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("cacheHeader"));
    header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(iconLabel(QStringLiteral("shippingbox.fill"), 24, header), 0, Qt::AlignVCenter);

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
    m_filterBar = new QScrollArea(this);
    m_filterBar->setObjectName(QStringLiteral("tagFilterBar"));
    m_filterBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterBar->setWidgetResizable(true);
    m_filterBar->setFrameShape(QFrame::NoFrame);
    m_filterBar->setStyleSheet(QStringLiteral("QScrollArea#tagFilterBar { background: palette(alternate-base);"
                                              " border-radius: 12px; margin: 8px 8px 0 8px; }"));
    column->addWidget(m_filterBar);
    buildFilterStrip();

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
    m_list->setBuilder([this](const VirtualRowList::Row &row) { return buildRow(row); });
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
    auto *newTagRow = new QWidget(m_tagsHeaderRow);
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
    tagsHeaderRow->addWidget(newTagRow);
    connect(m_newTagField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_newTagButton->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_newTagField, &QLineEdit::returnPressed, this, &ModelsCacheSheet::createTag);
    connect(m_newTagButton, &QPushButton::clicked, this, &ModelsCacheSheet::createTag);

    column->addWidget(m_list, 1);
}

void ModelsCacheSheet::buildFooter(QVBoxLayout *column)
{
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("cacheFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 10, 14, 10);
    auto *warning = iconLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, footer);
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
    m_list->setRows({}, false);
    render();
}

bool ModelsCacheSheet::isActive(const Project *project) const
{
    return isActiveURL(project->urlString());
}

bool ModelsCacheSheet::isActiveURL(const QString &projectURLString) const
{
    if (m_projectRootURL.isEmpty())
        return false;
    return projectURLString == urlString(m_projectRootURL);
}

bool ModelsCacheSheet::isCacheEmpty() const
{
    return m_filter.projects().isEmpty() && m_filter.fileCount() == 0 && m_tags.isEmpty() && !m_isLoading;
}

ModelActor &ModelsCacheSheet::storeActor()
{
    if (!m_storeActor)
        m_storeActor = std::make_unique<ModelActor>(m_modelContext->container(), QStringLiteral("cache sheet"));
    return *m_storeActor;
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
    // The read before this one is of no use now.
    if (m_readCancelled)
        m_readCancelled->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_readCancelled = cancelled;
    QFuture<CacheSnapshot> reading = storeActor().run(
        [cancelled](ModelContext &context) { return CacheSnapshot::read(context, cancelled.get()); });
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

void ModelsCacheSheet::letGo(CacheSnapshot snapshot)
{
    CacheSnapshot::dispose(std::move(snapshot));
}

void ModelsCacheSheet::showSnapshot(CacheSnapshot snapshot)
{
    for (const QString &line : std::as_const(snapshot.errors))
        Console::line(line);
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
    // The rows point into the snapshot they were made from, and the records
    // may be others now: no row of the old lists is kept.
    m_list->setRows({}, false);
    letGo(m_filter.setData(std::move(snapshot), m_tags));
    m_filter.setQuery(searchText(), m_selectedFilterTagIDs);
    expandActiveProject();
    if (std::exchange(m_expandAllWhenRead, false)) {
        for (const CachedProject &project : m_filter.projects())
            m_expandedProjects.insert(project.id);
    }
    setLoading(false);
    render();
}

void ModelsCacheSheet::setLoading(bool loading)
{
    m_isLoading = loading;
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
    for (const CachedProject &project : m_filter.projects())
        m_expandedProjects.insert(project.id);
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
    if (m_readCancelled)
        m_readCancelled->store(true);
    setLoading(true);

    // Everything goes in one save on the worker's own context: a failure
    // drops that context with its deletions, so neither the store nor the
    // main context is left half cleared.
    QFuture<void> clearing = storeActor().run([](ModelContext &context) {
        for (FileTag *tag : context.fetch<FileTag>())
            context.remove(tag);
        for (ProjectFile *file : context.fetch<ProjectFile>())
            context.remove(file);
        for (Project *project : context.fetch<Project>())
            context.remove(project);
        context.save();
    });
    try {
        co_await clearing;
        clearing.waitForFinished();   // hands on the job's error, if any
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("SwiftData clear cache error: ") + describe(error));
    }
    if (!self)
        co_return;
    m_tags.clear();
    m_selectedFilterTagIDs.clear();
    m_hasData = false;
    m_list->setRows({}, false);
    letGo(m_filter.setData({}, {}));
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

void ModelsCacheSheet::render()
{
    renderFilterBar();
    renderList();
    updateChrome();
}

void ModelsCacheSheet::renderFilterBar()
{
    // The bar comes with the first tag, its "Clear Filters" button with the
    // first filter. The list gives up the room for them and the sheet keeps its
    // size: a window that grows while the user tags and filters jumps under
    // the pointer.
    // Showing the bar lays the sheet out at once: its height comes first.
    const int barHeight = filterBarHeight();
    m_filterBar->setFixedHeight(barHeight);
    m_list->setMinimumHeight(listMinimumHeight + (m_tags.isEmpty() ? barHeight : 0));
    m_filterBar->setVisible(!m_tags.isEmpty());

    // The chips are made again only when the tags or their names change; a
    // change of selection springs on the chips there are.
    QList<FileTag *> sorted = m_tags;
    CacheFilter::sortTagsByName(sorted);
    QStringList names;
    for (const FileTag *tag : std::as_const(sorted))
        names.append(tag->name());
    if (sorted != m_chipTags || names != m_chipNames) {
        // A chip whose tag stays under the same name stays: a tag made beside
        // hundreds of others builds one chip.
        QHash<const FileTag *, FilterTagChip *> kept;
        for (int i = 0; i < m_chips.size(); ++i)
            kept.insert(m_chipTags[i], m_chips[i]);
        // Hundreds of new chips (the first load of a large cache) come a
        // few dozen per event-loop turn, the first ones first: the strip
        // shows a handful of them, and a turn that made them all held the
        // window. A batch that large starts in a turn of its own, after the
        // one that brought the tags (a load's, which builds rows too).
        constexpr int newChipsPerTurn = 32;
        const bool many = sorted.size() - m_chips.size() > newChipsPerTurn;
        const int chipsThisTurn = many && !m_inChipTurn ? 0 : newChipsPerTurn;
        int made = 0;
        QList<FilterTagChip *> chips;
        QList<FileTag *> chipTags;
        QStringList chipNames;
        chips.reserve(sorted.size());
        for (int i = 0; i < sorted.size(); ++i) {
            FileTag *tag = sorted[i];
            const bool selected = m_selectedFilterTagIDs.contains(tag->persistentModelID());
            const int before = int(m_chipTags.indexOf(tag));
            FilterTagChip *chip = before >= 0 && m_chipNames[before] == names[i] ? kept.take(tag) : nullptr;
            if (chip) {
                chip->setSelected(selected);
            } else if (made < chipsThisTurn) {
                chip = new FilterTagChip(tag, selected, [this, tag] { toggleFilterTag(tag); }, m_filterStrip);
                ++made;
            } else {
                continue;
            }
            chips.append(chip);
            chipTags.append(tag);
            chipNames.append(names[i]);
        }
        if (chips.size() < sorted.size() && !m_chipsPending) {
            m_chipsPending = true;
            QTimer::singleShot(0, this, [this] {
                m_chipsPending = false;
                m_inChipTurn = true;
                renderFilterBar();
                m_inChipTurn = false;
            });
        }
        for (FilterTagChip *chip : std::as_const(kept)) {
            // The clicked chip may be on the stack.
            chip->hide();
            chip->setParent(nullptr);
            chip->deleteLater();
        }
        // Every chip shown would lay the whole strip out again (a few dozen
        // layouts of hundreds of chips per turn): the strip is laid out once,
        // after this turn's chips are in and shown. A chip already in its
        // place stays in the layout, which keeps its measured size.
        m_chipRow->setEnabled(false);
        for (int i = 0; i < chips.size(); ++i) {
            if (m_chipRow->indexOf(chips[i]) == i)
                continue;
            m_chipRow->removeWidget(chips[i]);
            m_chipRow->insertWidget(i, chips[i]);
            chips[i]->show();
        }
        m_chipRow->setEnabled(true);
        m_chipRow->activate();
        m_chipTags = chipTags;
        m_chipNames = chipNames;
        m_chips = chips;
    } else {
        for (FilterTagChip *chip : std::as_const(m_chips))
            chip->setSelected(m_selectedFilterTagIDs.contains(chip->tag()->persistentModelID()));
    }
    FadeScaleEffect::transition(m_clearFiltersButton, isFiltering(), m_list->isVisible());
}

void ModelsCacheSheet::buildFilterStrip()
{
    m_filterStrip = new QWidget;
    m_filterStrip->setObjectName(QStringLiteral("tagFilterStrip"));
    m_chipRow = new QHBoxLayout(m_filterStrip);
    m_chipRow->setContentsMargins(14, 8, 14, 8);
    m_chipRow->setSpacing(8);
    m_clearFiltersButton = new QPushButton(cacheSymbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")),
                                           QStringLiteral("Clear Filters"), m_filterStrip);
    m_clearFiltersButton->setObjectName(QStringLiteral("clearFiltersButton"));
    m_clearFiltersButton->setAutoDefault(false);
    m_clearFiltersButton->setFont(textStyleFont(TextStyle::caption, m_clearFiltersButton->font()));
    m_clearFiltersButton->hide();
    connect(m_clearFiltersButton, &QPushButton::clicked, this, &ModelsCacheSheet::clearFilters);
    m_chipRow->addWidget(m_clearFiltersButton);
    m_chipRow->addStretch(1);
    m_filterBar->setWidget(m_filterStrip);
}

int ModelsCacheSheet::filterBarHeight()
{
    // Measured once on a chip beside the "Clear Filters" button, the bar's
    // tallest content, so that it keeps one height whatever is selected.
    if (m_filterBarHeight == 0) {
        FileTag sample(QStringLiteral("tag"));
        FilterTagChip chip(&sample, true, {}, m_filterStrip);
        const int content = std::max(chip.sizeHint().height(), m_clearFiltersButton->sizeHint().height());
        m_filterBarHeight = content + 8 + 8 + 8;   // the strip's margins and the bar's top margin
    }
    return m_filterBarHeight;
}

void ModelsCacheSheet::measureRows()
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
    m_projectRowHeight = heightOf(makeProjectRow(&sampleProject));
    m_fileCardHeight = heightOf(makeFileCard(&sampleFile, &sampleRecord));
    m_noFilesHeight = heightOf(noFilesLabel());
    m_tagRowHeight = heightOf(makeTagRow(&sampleTag));
    m_panelHeight = heightOf(unavailablePanel(QStringLiteral("sample"), QStringLiteral("tag"), QStringLiteral("Title"),
                                              QStringLiteral("Description"), nullptr));
}

namespace {

// What each row of the list shows; a row's key is the address of what it
// shows, tagged with its kind (records are aligned well beyond eight).
// An open project's row is of a kind of its own: its key changes when it opens
// or closes, so the row is built again with the other arrow, and is kept as
// long as neither happens.
enum RowKind { projectRowKind = 1, fileCardKind, noFilesKind, tagRowKind, noResultsKind, noMatchingTagsKind, openProjectRowKind };

static_assert(alignof(CachedProject) >= 8 && alignof(CachedFile) >= 8 && openProjectRowKind < 8);

quintptr rowKey(const void *item, RowKind kind)
{
    return quintptr(item) | quintptr(kind);
}

} // namespace

QWidget *ModelsCacheSheet::buildRow(const VirtualRowList::Row &row)
{
    switch (row.kind) {
    case projectRowKind:
    case openProjectRowKind: return makeProjectRow(static_cast<const CachedProject *>(row.item));
    case fileCardKind: {
        const auto *file = static_cast<const CachedFile *>(row.item);
        return makeFileCard(file, m_modelContext->model<ProjectFile>(file->id));
    }
    case noFilesKind: return noFilesLabel();
    case tagRowKind: return makeTagRow(static_cast<FileTag *>(row.item));
    case noResultsKind:
        return unavailablePanel(QStringLiteral("noResultsPanel"), QStringLiteral("magnifyingglass"),
                                QStringLiteral("No results"), QStringLiteral("Try a different search or clear filters"),
                                nullptr);
    case noMatchingTagsKind:
        return unavailablePanel(QStringLiteral("noMatchingTagsPanel"), QStringLiteral("tag"),
                                QStringLiteral("No matching tags"), QStringLiteral("Refine your search"), nullptr);
    }
    return nullptr;
}

void ModelsCacheSheet::renderList()
{
    measureRows();
    const QList<const CachedProject *> &projects = m_filter.filteredProjects();
    const QList<FileTag *> &tags = m_filter.filteredTags();
    m_projectsHeader->setText(QStringLiteral("Projects (%1)").arg(projects.size()));
    m_tagsHeader->setText(QStringLiteral("Tags (%1)").arg(tags.size()));

    // One plain entry per row, tens of thousands when every project is open;
    // widgets come only for the rows in view.
    QList<VirtualRowList::Row> rows = m_list->takeSpareRows();
    const auto add = [&rows](quintptr key, int height, int indent, bool reusable, RowKind kind, void *item) {
        VirtualRowList::Row row;
        row.key = key;
        row.height = height;
        row.indent = indent;
        row.reusable = reusable;
        row.kind = kind;
        row.item = item;
        rows.append(std::move(row));
    };
    const auto owned = [&rows](QWidget *widget) {
        VirtualRowList::Row row;
        row.key = quintptr(widget);
        row.owned = widget;
        row.height = widget->sizeHint().height();
        rows.append(std::move(row));
    };
    if (m_isLoading && !m_hasData) {
        // Nothing read yet: the list says so until the first read is in.
        owned(m_loadingRow);
        m_list->setRows(std::move(rows), false);
        return;
    }
    qsizetype count = projects.size() + tags.size() + 8;
    for (const CachedProject *project : projects) {
        if (m_expandedProjects.contains(project->id))
            count += std::max<qsizetype>(m_filter.filteredFiles(project).size(), 1);
    }
    rows.reserve(count);
    owned(m_projectsHeader);
    for (const CachedProject *project : projects) {
        void *item = const_cast<CachedProject *>(project);
        // A project's row stays while the search changes around it.
        if (!m_expandedProjects.contains(project->id)) {
            add(rowKey(project, projectRowKind), m_projectRowHeight, 0, true, projectRowKind, item);
            continue;
        }
        add(rowKey(project, openProjectRowKind), m_projectRowHeight, 0, true, openProjectRowKind, item);
        // File cards are kept while they stay in view.
        const QList<const CachedFile *> files = m_filter.filteredFiles(project);
        for (const CachedFile *file : files)
            add(rowKey(file, fileCardKind), m_fileCardHeight, 26, true, fileCardKind, const_cast<CachedFile *>(file));
        if (files.isEmpty())
            add(rowKey(project, noFilesKind), m_noFilesHeight, 26, false, noFilesKind, item);
    }
    if (projects.isEmpty() && isFiltering())
        add(rowKey(this, noResultsKind), m_panelHeight, 0, false, noResultsKind, nullptr);
    owned(m_tagsHeaderRow);
    for (FileTag *tag : tags)
        add(rowKey(tag, tagRowKind), m_tagRowHeight, 0, false, tagRowKind, tag);
    if (tags.isEmpty() && !m_filter.query().isEmpty())
        add(rowKey(this, noMatchingTagsKind), m_panelHeight, 0, false, noMatchingTagsKind, nullptr);
    m_list->setRows(std::move(rows), m_loadedOnce);
}

QWidget *ModelsCacheSheet::noFilesLabel()
{
    auto *none = secondaryLabel(textStyleLabel(isFiltering() ? QStringLiteral("No matching files") : QStringLiteral("No files"),
                                               TextStyle::caption, nullptr));
    none->setObjectName(QStringLiteral("noFilesLabel"));
    none->setContentsMargins(0, 4, 0, 4);
    return none;
}

QWidget *ModelsCacheSheet::makeProjectRow(const CachedProject *project)
{
    const PersistentIdentifier id = project->id;
    const bool expanded = m_expandedProjects.contains(id);

    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("projectRow"));
    rowWidget->setProperty("projectTitle", project->title);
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
    connect(disclosure, &QToolButton::clicked, this, [this, id, expanded] { setExpanded(id, !expanded); });
    label->addWidget(disclosure, 0, Qt::AlignTop);
    label->addWidget(iconLabel(QStringLiteral("folder.fill"), 16, rowWidget), 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = selectable(textStyleLabel(project->title, TextStyle::body, rowWidget));
    title->setObjectName(QStringLiteral("projectTitle"));
    texts->addWidget(title);
    texts->addWidget(monospacedUrl(project->urlString, rowWidget));
    label->addLayout(texts, 1);

    auto *trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    if (isActiveURL(project->urlString)) {
        auto *badge = new ActiveProjectBadge(rowWidget);
        badge->setToolTip(QStringLiteral("Currently active project (open in file browser)"));
        trailing->addWidget(badge);
    }
    auto *count = secondaryLabel(textStyleLabel(QString::number(project->files.size()) + QStringLiteral(" files"),
                                       TextStyle::caption2, rowWidget));
    count->setObjectName(QStringLiteral("fileCount"));
    trailing->addWidget(count);
    label->addLayout(trailing);
    column->addLayout(label);

    return rowWidget;
}

QWidget *ModelsCacheSheet::makeFileCard(const CachedFile *cached, ProjectFile *file)
{
    auto *card = new RoundedPanel(QColor(128, 128, 128, 18), 10);
    card->setObjectName(QStringLiteral("fileCard"));
    card->setProperty("fileName", cached->fileName);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameRow->addWidget(iconLabel(QStringLiteral("doc.text"), 14, card));
    auto *name = selectable(textStyleLabel(cached->fileName, TextStyle::callout, card, QFont::Bold));
    name->setObjectName(QStringLiteral("fileName"));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    column->addWidget(monospacedUrl(cached->urlString, card));
    // A file deleted elsewhere since the read has nothing left to tag.
    if (!file)
        return card;

    Binding<QList<FileTag *>> allTags{[this] { return m_tags; }, [this](const QList<FileTag *> &tags) { m_tags = tags; }};
    auto *editor = new TagChipsEditor(*m_modelContext, file, allTags, card);
    editor->setContentsMargins(0, 2, 0, 0);
    // The editor has redrawn its own chips; the rest of the sheet follows
    // once the editor's handler has returned. The filter learns the file's
    // tags from the editor, so no tag's list of files is read again.
    const PersistentIdentifier id = cached->id;
    connect(editor, &TagChipsEditor::tagsChanged, this, [this, editor, id] {
        const QList<FileTag *> carried = editor->currentTags();
        QTimer::singleShot(0, this, [this, id, carried] {
            m_filter.setTags(m_tags);
            m_filter.setFileTags(id, carried);
            queryChanged();
        });
    });
    column->addWidget(editor);
    return card;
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

QWidget *ModelsCacheSheet::makeTagRow(FileTag *tag)
{
    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("tagRow"));
    rowWidget->setProperty("tagName", tag->name());
    auto *column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(iconLabel(QStringLiteral("tag.fill"), 14, rowWidget));
    auto *name = selectable(textStyleLabel(tag->name(), TextStyle::body, rowWidget));
    name->setObjectName(QStringLiteral("tagName"));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    const QStringList fileNames = m_filter.fileNamesOf(tag);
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
