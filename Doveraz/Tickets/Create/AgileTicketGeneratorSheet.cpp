/*
 * Shows a window-modal dialog in which the user picks tags or tag groups, edits a title and a
 * prompt template, and has tickets generated from them and passed to a callback. The first show
 * looks up the model context and the project root, then starts a load; a changed root starts
 * another. A load reads the tag files either at once through the window's context or on a worker,
 * and both ways meet in finishLoad, which fills m_selection and redraws. User actions change
 * m_selection first and then refresh the widgets that depend on it. m_reading holds back the lists
 * and buttons during a worker's read, and the load number m_load tells a current result from an
 * outdated one.
 */
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"

#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Create/AgileTicketGenerator.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorTagList.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Platform/Persistence/ModelActor.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/UI/ContentUnavailablePanel.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

QPushButton *borderless(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A vertical scroll area, indicators always shown, at least minimumHeight high.
QScrollArea *verticalScrollArea(const QString &objectName, int minimumHeight, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setMinimumHeight(minimumHeight);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

// Icon themes are not installed on every platform, so a name the theme lacks gives a null icon and
// the style's standard icon takes its place.
QIcon themedIcon(const char *themeName, QStyle::StandardPixmap fallback)
{
    const QIcon icon = QIcon::fromTheme(QLatin1String(themeName));
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// A faint outline, as the platform draws around grouped content.
QColor outlineColor(const QPalette &palette)
{
    // Thinning the text colour, instead of naming a fixed grey, keeps the outline visible on light
    // and dark palettes alike.
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.18f);
    return color;
}

// The faint rounded outline (radius 8, 1 point) around a group of content,
// filled with the text-background colour when asked. The platform's
// RoundedPanel fills a fixed colour and draws no outline.
class OutlinedPanel : public QWidget
{
public:
    OutlinedPanel(bool filled, QWidget *parent)
        : QWidget(parent)
        , m_filled(filled)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1 point pen is centred on its path, so the path is moved in by half a point. On a
        // panel 100 wide it runs from 0.5 to 99.5 and the stroke covers 0 to 100; without the
        // inset, half of the line would be cut off at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The fill goes first so that the outline is drawn over its edge.
        if (m_filled)
            painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(outlineColor(palette()), 1));
        painter.drawPath(path);
    }

private:
    bool m_filled;
};

// The "No Tags" panel, with room above and below in the list it stands for.
QWidget *noTagsPanel(const QString &objectName, const QString &description, QWidget *parent)
{
    QWidget *panel = contentUnavailablePanel(objectName, cacheSymbolIcon(QStringLiteral("tag")).pixmap(36, 36),
                                             QStringLiteral("No Tags"), TextStyle::title3, description, parent);
    panel->layout()->setContentsMargins(0, 40, 0, 40);
    return panel;
}

// The "Loading Tags…" line a list shows until its rows are in.
QLabel *loadingLabel(const QString &objectName, QWidget *parent)
{
    auto *label = secondaryLabel(textStyleLabel(QStringLiteral("Loading Tags\u2026"), TextStyle::body, parent));
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    // Hidden explicitly, so that it stays hidden when its page is shown; updateLoadingChrome makes
    // it visible during a read.
    label->hide();
    return label;
}

// Joins count and word, adding an "s" unless the count is 1: 0 gives "0 tags", 1 gives "1 tag", 3
// gives "3 tags". It suits words with a regular plural.
QString plural(int count, const QString &word)
{
    return QString::number(count) + QLatin1Char(' ') + word + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// buildLayout has to come before render, which writes to the widgets it creates. No project is
// loaded here; that waits for the first showEvent.
AgileTicketGeneratorSheet::AgileTicketGeneratorSheet(OnGenerate onGenerate, QWidget *parent)
    : QDialog(parent)
    , m_onGenerate(std::move(onGenerate))
{
    setObjectName(QStringLiteral("agileTicketGeneratorSheet"));
    setWindowTitle(QStringLiteral("Generate Agile Tickets"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 560);
    buildLayout();
    render();
}

// The worker's read stops at its next row or link. Closing the sheet does
// not wait for it: the worker ends on a thread of the pool, and the store
// waits for it before it closes.
AgileTicketGeneratorSheet::~AgileTicketGeneratorSheet()
{
    // Sets the flag the worker polls before the readers are handed on, so that a read still under
    // way ends early. m_reader exists once a worker's read has been started, and m_readerStore is
    // set together with it.
    cancelRead();
    // The reader first: its read waits for its partner's half.
    if (m_reader)
        letGoOnWorker(*m_readerStore, std::move(m_reader), std::move(m_linkReader));
}

void AgileTicketGeneratorSheet::buildLayout()
{
    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    auto *title = textStyleLabel(QStringLiteral("Generate Agile Tickets"), TextStyle::title2, this, QFont::DemiBold);
    title->setObjectName(QStringLiteral("sheetTitle"));
    header->addWidget(title);
    m_projectLabel = secondaryLabel(textStyleLabel(QString(), TextStyle::body, this));
    m_projectLabel->setObjectName(QStringLiteral("projectLabel"));
    header->addWidget(m_projectLabel);
    content->addLayout(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(20);
    body->addWidget(buildLeftColumn(), 1, Qt::AlignTop);
    m_modeContent = new QStackedWidget(this);
    m_modeContent->setObjectName(QStringLiteral("modeContent"));
    // The order of the pages matters: setMode shows index 0 for Single Tag and index 1 for Tag
    // Groups.
    m_modeContent->addWidget(buildSingleTagPage());
    m_modeContent->addWidget(buildTagGroupsPage());
    body->addWidget(m_modeContent, 1);
    content->addLayout(body, 1);

    auto *footer = new QHBoxLayout;
    footer->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    m_generateButton = new QPushButton(QStringLiteral("Generate"), this);
    m_generateButton->setObjectName(QStringLiteral("generateButton"));
    // Return triggers Generate. Cancel and the mode segments give up autoDefault, because a
    // focused autoDefault button in a dialog would take over as the default.
    m_generateButton->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(m_generateButton);
    content->addLayout(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_generateButton, &QPushButton::clicked, this, &AgileTicketGeneratorSheet::generate);
}

QWidget *AgileTicketGeneratorSheet::buildLeftColumn()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    modeRow->addWidget(textStyleLabel(QStringLiteral("Mode"), TextStyle::body, column));
    modeRow->addSpacing(8);
    m_modePicker = new QButtonGroup(column);
    m_modePicker->setExclusive(true);
    for (AgileTicketGeneratorMode mode : {AgileTicketGeneratorMode::singleTag, AgileTicketGeneratorMode::tagGroups}) {
        auto *segment = new QPushButton(label(mode), column);
        segment->setObjectName(mode == AgileTicketGeneratorMode::singleTag ? QStringLiteral("singleTagMode")
                                                                           : QStringLiteral("tagGroupsMode"));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setChecked(mode == m_selection.mode());
        // The enum value serves as the button's id, so that the idClicked handler can cast it back
        // to a mode and setMode can find the segment for a mode.
        m_modePicker->addButton(segment, static_cast<int>(mode));
        modeRow->addWidget(segment);
    }
    modeRow->addStretch();
    // idClicked follows a click and not a setChecked call, so setMode can check the segment itself
    // without being called again.
    connect(m_modePicker, &QButtonGroup::idClicked, this,
            [this](int id) { setMode(static_cast<AgileTicketGeneratorMode>(id)); });
    layout->addLayout(modeRow);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(6);
    titleBlock->addWidget(textStyleLabel(QStringLiteral("Title Template"), TextStyle::headline, column, QFont::DemiBold));
    m_titleField = new QLineEdit(AgileTicketGenerator::defaultTitleTemplate, column);
    m_titleField->setObjectName(QStringLiteral("titleTemplateField"));
    m_titleField->setPlaceholderText(QStringLiteral("e.g. Update ###name###"));
    titleBlock->addWidget(m_titleField);
    layout->addLayout(titleBlock);

    auto *promptBlock = new QVBoxLayout;
    promptBlock->setSpacing(6);
    promptBlock->addWidget(textStyleLabel(QStringLiteral("Prompt Template"), TextStyle::headline, column, QFont::DemiBold));
    auto *frame = new OutlinedPanel(false, column);
    auto *frameLayout = new QVBoxLayout(frame);
    // The margin of 1 keeps the editor from covering the outline its frame paints.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_promptEditor = new QPlainTextEdit(AgileTicketGenerator::defaultPromptTemplate, frame);
    m_promptEditor->setObjectName(QStringLiteral("promptTemplateEditor"));
    m_promptEditor->setFrameShape(QFrame::NoFrame);
    m_promptEditor->setFont(textStyleFont(TextStyle::body, m_promptEditor->font()));
    m_promptEditor->setMinimumHeight(160);
    // Tab moves on to the next field instead of putting a tab character into the prompt.
    m_promptEditor->setTabChangesFocus(true);
    frameLayout->addWidget(m_promptEditor);
    promptBlock->addWidget(frame);
    layout->addLayout(promptBlock);

    auto *help = secondaryLabel(textStyleLabel(
        QStringLiteral("Use the placeholder ###name### in your title and prompt. It will be replaced with the file "
                       "name (Single Tag) or the group name (Tag Groups, the selected tags joined with \u2018 & \u2019)."),
        TextStyle::footnote, column));
    help->setObjectName(QStringLiteral("placeholderHelp"));
    help->setWordWrap(true);
    layout->addWidget(help);
    layout->addStretch();
    return column;
}

QWidget *AgileTicketGeneratorSheet::buildSingleTagPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("singleTagPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *row = new QHBoxLayout;
    row->addWidget(textStyleLabel(QStringLiteral("Tags in Project"), TextStyle::headline, page, QFont::DemiBold));
    row->addStretch();
    m_selectAllButton = borderless(QStringLiteral("Select All"), QStringLiteral("selectAllButton"), page);
    m_clearButton = borderless(QStringLiteral("Clear"), QStringLiteral("clearButton"), page);
    row->addWidget(m_selectAllButton);
    row->addWidget(m_clearButton);
    layout->addLayout(row);
    // The ids are fetched at the click, not when the page is built, since the tags are replaced by
    // each finished load.
    connect(m_selectAllButton, &QPushButton::clicked, this, [this] { setSelection(m_selection.sortedTagIDs()); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { setSelection({}); });

    m_singleTagLoading = loadingLabel(QStringLiteral("singleTagLoading"), page);
    layout->addWidget(m_singleTagLoading);
    m_singleTagScroll = verticalScrollArea(QStringLiteral("singleTagList"), 200, page);
    auto *column = new QWidget(m_singleTagScroll);
    m_singleTagColumn = new QVBoxLayout(column);
    // Gives the column its layout's minimum size as its own, so that the scroll area scrolls a
    // long list instead of squeezing its rows.
    m_singleTagColumn->setSizeConstraint(QLayout::SetMinimumSize);
    m_singleTagColumn->setContentsMargins(8, 8, 8, 8);
    m_singleTagColumn->setSpacing(6);
    // The list is given two callbacks: one asks whether a tag is checked, the other reports a
    // toggled row. The answer comes straight from m_selection, so the checked tags have one home,
    // and code that changes them in bulk has to call checksChanged afterwards.
    m_singleTagRows = new AgileTicketGeneratorTagList(
        m_selection, [this](const PersistentIdentifier &id) { return m_selection.selectedTagIDs().contains(id); },
        [this](const PersistentIdentifier &id, bool on) { setSelected(id, on); }, column);
    m_singleTagRows->setAccessibleName(QStringLiteral("Tags in Project"));
    m_singleTagColumn->addWidget(m_singleTagRows);
    m_singleTagColumn->addStretch();
    m_singleTagScroll->setWidget(column);
    layout->addWidget(m_singleTagScroll, 1);

    auto *footer = new QHBoxLayout;
    m_selectedLabel = secondaryLabel(textStyleLabel(QString(), TextStyle::body, page));
    m_selectedLabel->setObjectName(QStringLiteral("selectedCount"));
    footer->addWidget(m_selectedLabel);
    footer->addStretch();
    layout->addLayout(footer);
    return page;
}

QWidget *AgileTicketGeneratorSheet::buildTagGroupsPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("tagGroupsPage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *row = new QHBoxLayout;
    row->addWidget(textStyleLabel(QStringLiteral("Tag Groups"), TextStyle::headline, page, QFont::DemiBold));
    row->addStretch();
    m_addGroupButton = new QToolButton(page);
    m_addGroupButton->setObjectName(QStringLiteral("addGroupButton"));
    m_addGroupButton->setText(QStringLiteral("Add Group"));
    m_addGroupButton->setIcon(themedIcon("list-add", QStyle::SP_FileDialogNewFolder));
    m_addGroupButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addGroupButton->setAutoRaise(true);
    row->addWidget(m_addGroupButton);
    layout->addLayout(row);
    connect(m_addGroupButton, &QToolButton::clicked, this, &AgileTicketGeneratorSheet::addGroup);

    m_groupsLoading = loadingLabel(QStringLiteral("groupsLoading"), page);
    layout->addWidget(m_groupsLoading);
    m_groupScroll = verticalScrollArea(QStringLiteral("groupList"), 260, page);
    auto *cards = new QWidget(m_groupScroll);
    m_groupLayout = new QVBoxLayout(cards);
    m_groupLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_groupLayout->setContentsMargins(4, 4, 4, 4);
    m_groupLayout->setSpacing(12);
    // This stretch stays the last item and keeps the cards at the top. New cards are therefore
    // inserted at count() - 1: with two cards and the stretch the count is 3, and the third card
    // goes in at index 2, just before the stretch.
    m_groupLayout->addStretch();
    m_groupScroll->setWidget(cards);
    layout->addWidget(m_groupScroll, 1);

    // Stands in for m_groupScroll when the project has no tags; renderGroups shows one of the two
    // and hides the other.
    m_noGroupTagsPanel =
        noTagsPanel(QStringLiteral("noGroupTagsPanel"), QStringLiteral("Create tags in this project to build tag groups."), page);
    layout->addWidget(m_noGroupTagsPanel);
    layout->addStretch();

    auto *footer = new QHBoxLayout;
    footer->setSpacing(12);
    m_groupsSummary = secondaryLabel(textStyleLabel(QString(), TextStyle::body, page));
    m_groupsSummary->setObjectName(QStringLiteral("groupsSummary"));
    footer->addWidget(m_groupsSummary);
    footer->addStretch();
    layout->addLayout(footer);
    return page;
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and must not load again. m_boundEnvironment likewise lets a sheet that was hidden and
// shown again keep its lists. The environment is bound first because the load uses the context and
// the root key found there.
void AgileTicketGeneratorSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || m_boundEnvironment)
        return;
    bindEnvironment();
    loadProjectData();
}

void AgileTicketGeneratorSheet::bindEnvironment()
{
    m_boundEnvironment = true;
    m_modelContext = ViewEnvironment::value<ModelContext>(this, ViewEnvironment::modelContextKey);
    m_rootKey = ProjectRootURLKey::find(this);
    if (m_rootKey) {
        // The root is compared with the one m_selection holds, so a signal that brings no new root
        // does not throw away the lists and read them again.
        connect(m_rootKey, &ProjectRootURLKey::valueChanged, this, [this] {
            if (m_rootKey && m_rootKey->value() != m_selection.projectRootURL())
                loadProjectData();
        });
    }
}

// Starts a load and replaces one still under way. Without a context or a stored project, or with
// unsaved changes, the load is finished before this method returns; otherwise it returns with
// m_reading set and the result comes later from the event loop.
void AgileTicketGeneratorSheet::loadProjectData()
{
    cancelRead();
    // Cancelling alone is not enough, as an earlier read may already be over with its report still
    // queued. If load 1 is reading when the root changes, m_load becomes 2, and the late call
    // finishLoad(1, ...) finds 1 != 2 and does nothing.
    const int load = ++m_load;
    Project *project = m_selection.beginLoad(m_modelContext, m_rootKey ? m_rootKey->value() : std::nullopt);
    // Row 0 stands for "no project" and leads to the direct path below, as does any row that is
    // not positive.
    const qint64 projectRow = project ? project->persistentModelID().row() : 0;
    // The worker reads what is stored; changes the window's context has not
    // written yet are read through its records instead.
    if (!m_modelContext || projectRow <= 0 || m_modelContext->hasChanges()) {
        finishLoad(load, AgileTicketGeneratorTagFiles::of(m_modelContext, project));
        return;
    }
    // Set before render, which takes the rows out, shows the loading lines and disables the
    // buttons according to this flag.
    m_reading = true;
    render();
    // The two actors are created for the first read that needs a worker and kept for later loads.
    // The store is remembered beside them because the destructor needs it to hand them on.
    if (!m_reader) {
        m_readerStore = &m_modelContext->container();
        m_reader = std::make_unique<ModelActor>(*m_readerStore, QStringLiteral("ticket generator"));
        m_linkReader = std::make_unique<ModelActor>(*m_readerStore, QStringLiteral("ticket generator links"));
    }
    // Each read gets a flag of its own. Resetting a shared one to false could set a cancelled read
    // going again, and leaving it true would stop the new read at once.
    m_readCancelled = std::make_shared<std::atomic<bool>>(false);
    // The watcher reports from the event loop even for a read already over
    // when it is set, so the load always ends after its caller has seen it
    // under way; it goes with the sheet, and what it reports with it.
    auto *watcher = new QFutureWatcher<AgileTicketGeneratorTagFiles>(this);
    // Connected before setFuture, so that the signal cannot be missed. The load number is captured
    // by value, since m_load may have moved on by the time the read ends.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load] {
        // The watcher is the sender of the signal being handled, so it is deleted later and not on
        // the spot.
        watcher->deleteLater();
        // A read dropped unrun (its worker gone) has no result to hand on.
        if (!watcher->future().isCanceled())
            finishLoad(load, watcher->future().takeResult());
    });
    // The work runs on another thread and therefore captures no sheet member by reference: it
    // copies the row and shares ownership of the flag, which stays valid even if the sheet goes
    // first. The partner is a plain pointer, so m_linkReader has to outlive the read; the
    // destructor passes it on together with m_reader for that.
    watcher->setFuture(m_reader->run(
        [projectRow, cancelled = m_readCancelled, partner = m_linkReader.get()](ModelContext &context) {
            return AgileTicketGeneratorTagFiles::read(context, projectRow, cancelled.get(), partner);
        }));
}

// The common end of both ways of loading. m_reading is cleared and m_selection filled before
// render, because render takes what it shows from these two.
void AgileTicketGeneratorSheet::finishLoad(int load, const AgileTicketGeneratorTagFiles &tagFiles)
{
    // A later load has taken over.
    if (load != m_load)
        return;
    m_reading = false;
    m_selection.finishLoad(m_modelContext, tagFiles);
    render();
    // Filled means in place: the loading lines just hidden leave their room
    // now, not in a later turn.
    for (QWidget *page : {m_singleTagLoading->parentWidget(), m_groupsLoading->parentWidget()})
        page->layout()->activate();
    // Sent last, so that a receiver finds the rows, counts and buttons already up to date.
    emit listsFilled();
}

// Asks the current read to stop and does not wait for it; without a read it does no harm. The
// worker keeps its own share of the flag, so dropping it here is fine. The load number is left
// alone: a caller that starts another load has to raise it so that a late result is ignored.
void AgileTicketGeneratorSheet::cancelRead()
{
    if (m_readCancelled)
        m_readCancelled->store(true);
    m_readCancelled.reset();
    m_reading = false;
}

// Tells whether a worker's read is under way, by the sheet's own flag and not by
// m_selection.isLoading().
bool AgileTicketGeneratorSheet::isLoading() const
{
    return m_reading;
}

// ---- Derived values ----

QString AgileTicketGeneratorSheet::titleTemplate() const
{
    return m_titleField->text();
}

// Fetched when Generate is pressed and passed on as typed: nothing is trimmed, and an empty editor
// gives an empty prompt.
QString AgileTicketGeneratorSheet::promptTemplate() const
{
    return m_promptEditor->toPlainText();
}

// ---- Actions ----

void AgileTicketGeneratorSheet::setMode(AgileTicketGeneratorMode mode)
{
    m_selection.setMode(mode);
    // After a click the segment is already checked and this changes nothing; it matters when the
    // mode is set from code.
    if (QAbstractButton *segment = m_modePicker->button(static_cast<int>(mode)))
        segment->setChecked(true);
    m_modeContent->setCurrentIndex(mode == AgileTicketGeneratorMode::singleTag ? 0 : 1);
    updateGenerateButton();
}

// In Single Tag mode with nothing to generate from, the sheet closes as rejected and the callback
// is not called. Otherwise the callback gets the tickets first and the sheet is accepted
// afterwards, so the receiver runs while the sheet is still open.
void AgileTicketGeneratorSheet::generate()
{
    const QList<QList<FileTag *>> tagLists = m_selection.tagLists();
    if (m_selection.mode() == AgileTicketGeneratorMode::singleTag && tagLists.isEmpty()) {
        reject();
        return;
    }
    // Tags may also carry other projects' files; the tickets are filed into
    // this project, so only its own files go into them.
    const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
        m_selection.mode(), promptTemplate(), titleTemplate(), tagLists, m_selection.projectFileIDs(), this);
    // The callback may delete the sheet as well as close it. The guarded pointer turns null then,
    // and it is tested first so that isVisible() is not called on a destroyed object.
    QPointer<AgileTicketGeneratorSheet> self(this);
    if (m_onGenerate)
        m_onGenerate(tickets);
    // The receiver may have closed the sheet already.
    if (self && isVisible())
        accept();
}

// Adds the group to m_selection in any case, but builds a card only when the tag lists are on
// show. A group added during a read gets its card from renderGroups when the load ends.
void AgileTicketGeneratorSheet::addGroup()
{
    m_selection.addGroup();
    if (!m_reading && !m_selection.sortedTags().isEmpty()) {
        GroupCard card = makeGroupCard(m_selection.groups().last());
        card.tags->setRowsShown(true);
        m_groupLayout->insertWidget(m_groupLayout->count() - 1, card.card);
        m_groupCards.append(card);
    }
    updateGroupsChrome();
    // Shown with its texts in place: a layout shows a widget added to a
    // visible parent only later, from the event loop.
    if (!m_groupCards.isEmpty())
        m_groupCards.last().card->show();
}

// m_selection decides whether the group goes: -1 means it is unknown or the last one, and the
// cards stay as they are. Otherwise the card at the same position goes too. Removing index 1 of
// three groups moves the third to index 1, where it is titled "Group 2".
void AgileTicketGeneratorSheet::removeGroup(const QUuid &id)
{
    const int index = m_selection.removeGroup(id);
    if (index < 0)
        return;
    // Numbers are positions: the cards after it are renumbered below.
    if (index < m_groupCards.size()) {
        // Its own trash button is still delivering the click.
        QWidget *card = m_groupCards.takeAt(index).card;
        // Taking away the parent removes the card from the layout and hides it at once, while the
        // card itself lives on until the click has been dealt with.
        card->setParent(nullptr);
        card->deleteLater();
    }
    updateGroupsChrome();
}

// Called for a toggle made in the list itself, so unlike setSelection it does not tell the rows to
// refresh their checks.
void AgileTicketGeneratorSheet::setSelected(const PersistentIdentifier &id, bool selected)
{
    m_selection.setSelected(id, selected);
    updateSelectionChrome();
}

// Replaces the whole selection from outside the list, as Select All and Clear do, so the rows have
// to be told that their checks may have changed.
void AgileTicketGeneratorSheet::setSelection(const QSet<PersistentIdentifier> &ids)
{
    m_selection.setSelection(ids);
    m_singleTagRows->checksChanged();
    updateSelectionChrome();
}

// A result of -1 means the group no longer exists, and there is no card to refresh.
void AgileTicketGeneratorSheet::setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member)
{
    const int index = m_selection.setGroupTag(groupId, id, member);
    if (index < 0)
        return;
    updateGroupCard(index);
    updateGroupsChrome();
}

void AgileTicketGeneratorSheet::setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids)
{
    const int index = m_selection.setGroupTags(groupId, ids);
    if (index < 0)
        return;
    // Cards match groups by position but may be fewer, for instance when the project has no tags,
    // so the index is checked before a card is touched.
    if (index < m_groupCards.size())
        m_groupCards[index].tags->checksChanged();
    updateGroupCard(index);
    updateGroupsChrome();
}

// ---- Rendering ----

bool AgileTicketGeneratorSheet::isGroupTag(const QUuid &groupId, const PersistentIdentifier &id) const
{
    // Looked up by id on each call, because a group's index shifts when one before it is removed.
    // An unknown group has no tags, so the answer is false.
    const int index = m_selection.groupIndex(groupId);
    return index >= 0 && m_selection.groups()[index].tagIDs.contains(id);
}

// The lists show the selection's tags, or none while the read is under way.
void AgileTicketGeneratorSheet::render()
{
    // Redraws everything from m_selection and m_reading, so both must be set before it is called.
    // It runs at construction, when a worker's read starts and when a load ends.
    m_projectLabel->setText(QStringLiteral("Project: ") +
                            (m_selection.currentProject() ? m_selection.currentProject()->title() : QStringLiteral("None")));
    renderSingleTagList();
    renderGroups();
    updateSelectionChrome();
    updateGroupsChrome();
    updateLoadingChrome();
}

void AgileTicketGeneratorSheet::renderSingleTagList()
{
    m_singleTagRows->setRowsShown(!m_reading);
    // An empty list counts as "no tags" once no read is under way; otherwise the panel would
    // appear beside the loading line.
    const bool noTags = !m_reading && m_selection.sortedTags().isEmpty();
    if (noTags && !m_noTagsPanel) {
        m_noTagsPanel = noTagsPanel(QStringLiteral("noTagsPanel"),
                                    QStringLiteral("Create tags in this project to generate tickets."),
                                    m_singleTagRows->parentWidget());
        m_singleTagColumn->insertWidget(0, m_noTagsPanel);
    } else if (!noTags && m_noTagsPanel) {
        delete m_noTagsPanel;
    }
}

void AgileTicketGeneratorSheet::updateLoadingChrome()
{
    // The buttons a load holds back follow from render()'s selection and groups chrome.
    const bool loading = isLoading();
    m_singleTagLoading->setVisible(loading);
    m_groupsLoading->setVisible(loading);
}

// Builds a card without a parent and with empty texts. The caller inserts it into m_groupLayout,
// which gives it a parent, appends it to m_groupCards at its group's position and then calls
// updateGroupsChrome for the title and counts.
AgileTicketGeneratorSheet::GroupCard AgileTicketGeneratorSheet::makeGroupCard(const TagGroup &group)
{
    GroupCard card;
    card.card = new QWidget;
    card.card->setObjectName(QStringLiteral("groupCard"));
    auto *column = new QVBoxLayout(card.card);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    card.title = textStyleLabel(QString(), TextStyle::subheadline, card.card, QFont::DemiBold);
    card.title->setObjectName(QStringLiteral("groupTitle"));
    header->addWidget(card.title, 0, Qt::AlignBaseline);
    header->addStretch();
    card.counts = secondaryLabel(textStyleLabel(QString(), TextStyle::body, card.card));
    card.counts->setObjectName(QStringLiteral("groupCounts"));
    // A fixed size that only ever grows (updateGroupCard): a new count must
    // not lay out the card's tag rows again on every tick.
    card.counts->setFixedSize(0, card.counts->fontMetrics().height());
    card.counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(card.counts, 0, Qt::AlignBaseline);
    auto *divider = new QFrame(card.card);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    header->addWidget(divider);
    auto *selectAll = borderless(QStringLiteral("Select All"), QStringLiteral("groupSelectAllButton"), card.card);
    card.clear = borderless(QStringLiteral("Clear"), QStringLiteral("groupClearButton"), card.card);
    card.remove = new QToolButton(card.card);
    card.remove->setObjectName(QStringLiteral("removeGroupButton"));
    card.remove->setIcon(themedIcon("edit-delete", QStyle::SP_TrashIcon));
    card.remove->setToolTip(QStringLiteral("Remove Group"));
    card.remove->setAutoRaise(true);
    header->addWidget(selectAll);
    header->addWidget(card.clear);
    header->addWidget(card.remove);
    column->addLayout(header);

    // The id is copied because the handlers below outlive the reference to the group, and because
    // a position would point to another group once an earlier one is removed.
    const QUuid groupId = group.id;
    connect(selectAll, &QPushButton::clicked, this,
            [this, groupId] { setGroupTags(groupId, m_selection.sortedTagIDs()); });
    connect(card.clear, &QPushButton::clicked, this, [this, groupId] { setGroupTags(groupId, {}); });
    connect(card.remove, &QToolButton::clicked, this, [this, groupId] { removeGroup(groupId); });

    auto *tagList = new OutlinedPanel(true, card.card);
    tagList->setObjectName(QStringLiteral("groupTagList"));
    auto *tagLayout = new QVBoxLayout(tagList);
    tagLayout->setSizeConstraint(QLayout::SetMinimumSize);
    tagLayout->setContentsMargins(8, 8, 8, 8);
    card.groupId = groupId;
    card.tags = new AgileTicketGeneratorTagList(
        m_selection, [this, groupId](const PersistentIdentifier &id) { return isGroupTag(groupId, id); },
        [this, groupId](const PersistentIdentifier &id, bool on) { setGroupTag(groupId, id, on); }, tagList);
    tagLayout->addWidget(card.tags);
    column->addWidget(tagList);
    return card;
}

// The cards shown stay, one per group in order, with their rows taken out.
void AgileTicketGeneratorSheet::renderGroups()
{
    // A read under way counts as having tags, so the cards stay in place during a reload instead
    // of giving way to the panel.
    const bool hasTags = m_reading || !m_selection.sortedTags().isEmpty();
    m_groupScroll->setVisible(hasTags);
    m_noGroupTagsPanel->setVisible(!hasTags);
    if (!hasTags) {
        // Just the cards go. The groups remain in m_selection, and the loop below builds new cards
        // for them when tags are back.
        for (const GroupCard &card : std::as_const(m_groupCards))
            delete card.card;
        m_groupCards.clear();
        return;
    }
    // Builds the cards that are missing at the end: with one card and three groups it adds those
    // for indexes 1 and 2. Existing cards are kept.
    for (qsizetype i = m_groupCards.size(); i < m_selection.groups().size(); ++i) {
        GroupCard card = makeGroupCard(m_selection.groups()[i]);
        m_groupLayout->insertWidget(m_groupLayout->count() - 1, card.card);
        card.card->show();
        m_groupCards.append(card);
    }
    for (const GroupCard &card : std::as_const(m_groupCards))
        card.tags->setRowsShown(!m_reading);
}

void AgileTicketGeneratorSheet::updateSelectionChrome()
{
    m_selectedLabel->setText(QStringLiteral("Selected: ") + QString::number(m_selection.selectedTagIDs().size()));
    m_selectAllButton->setEnabled(!isLoading());
    // Clear needs something to clear, and both buttons wait for the read, since the tags they act
    // on are about to be replaced.
    m_clearButton->setEnabled(!isLoading() && !m_selection.selectedTagIDs().isEmpty());
    updateGenerateButton();
}

// Writes the texts and button states of one card. The index must be a valid group index; a group
// that has no card yet is skipped.
void AgileTicketGeneratorSheet::updateGroupCard(int index)
{
    if (index >= m_groupCards.size())
        return;
    const GroupCard &card = m_groupCards[index];
    const TagGroup &group = m_selection.groups()[index];
    card.title->setText(QStringLiteral("Group ") + QString::number(index + 1));
    // Setting a name tells assistive tools it changed, even to the same text.
    if (card.tags->accessibleName() != card.title->text())
        card.tags->setAccessibleName(card.title->text());
    // A group of three tags that share one file reads "3 tags • 1 file".
    const QString counts = plural(int(group.tagIDs.size()), QStringLiteral("tag")) + QStringLiteral(" \u2022 ") +
                           plural(m_selection.groupFileCountAt(index), QStringLiteral("file"));
    // Compared with the minimum width, which setFixedWidth also sets, so it holds the widest size
    // so far. A text 80 wide sets it to 82, and a later one 70 wide leaves it there.
    const int width = card.counts->fontMetrics().horizontalAdvance(counts) + 2;
    if (width > card.counts->minimumWidth())
        card.counts->setFixedWidth(width);
    card.counts->setText(counts);
    card.clear->setEnabled(!group.tagIDs.isEmpty());
    // The button follows the rule in removeGroup that the last group stays.
    card.remove->setEnabled(m_selection.groups().size() >= 2);
}

void AgileTicketGeneratorSheet::updateGroupsChrome()
{
    m_addGroupButton->setEnabled(!isLoading() && !m_selection.sortedTags().isEmpty());
    // All cards are refreshed, not just the one that changed: a removal shifts the numbers after
    // it, and going from one group to two or back switches the remove button on the other card.
    for (qsizetype i = 0; i < m_groupCards.size(); ++i)
        updateGroupCard(int(i));
    // Counts the groups in m_selection, not the cards, so the total is right even when there are
    // no cards.
    m_groupsSummary->setText(QStringLiteral("Groups: ") + QString::number(m_selection.groups().size()) +
                             QStringLiteral(" \u2022 Ready: ") + QString::number(m_selection.readyCount()));
    updateGenerateButton();
}

// The one place that enables Generate. Changes of mode, selection and groups all end here, so a
// new condition belongs in this method or in isGenerateDisabled.
void AgileTicketGeneratorSheet::updateGenerateButton()
{
    m_generateButton->setEnabled(!isLoading() && !m_selection.isGenerateDisabled());
}

} // namespace doveraz
