/*
 * Shows the tickets an AI suggested as a list with check boxes and creates the chosen ones. The
 * chosen ids are the state behind the widgets: showing the sheet selects every proposal, the boxes
 * change the set, and render() brings the widgets in line after a change. create() copies the
 * chosen proposals and starts createSelectedTickets(), which turns the model-written file paths
 * into URLs through a FileLookup, then stores the tickets through the service or, without one, in
 * the window's model context. While that runs, m_isSaving refuses a second create and a cancel.
 * The callbacks may delete the sheet, and so may anything that happens during an await, so a
 * QPointer to it is tested afterwards.
 */
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"

#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Create/AgileTicketSaver.h"
#include "Doveraz/Tickets/Create/TicketFilePaths.h"
#include "Doveraz/Tickets/Create/TicketSheetBanner.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/ScrollColumn.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedChip.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>


namespace doveraz {

// Stands in for a path that is missing or empty, so a ticket without a usable main file still gets
// a URL. resolve() makes a file URL of it without looking it up in the project.
const QString PendingAgileTicketSheet::unknownFileName = QStringLiteral("Unknown");

namespace {

// The creator and assignee given to the tickets this sheet creates, whichever way they are stored.
const QString aiCreatorName = QStringLiteral("AI Assistant");
const QString unassignedName = QStringLiteral("Unassigned");
// Only the two fixed tints are kept here; the accent tint comes from the widget's palette when a
// row is built.
const QColor chipGreen = systemGreen();
const QColor chipOrange = systemOrange();

// A check box drawn as the platform's square symbols: filled in the accent
// colour with a tick, or an empty outline in the secondary colour.
QIcon checkboxIcon(bool checked, const QPalette &palette, int size)
{
    // The pixmap has twice the pixels in each direction, so a 16 point icon is 32 by 32 pixels.
    // The ratio is set before the painter starts, so all coordinates below stay in points.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the outline, whose 1.3 wide pen reaches 0.65 beyond the box. At
    // size 20 the box runs from 1.5 to 18.5.
    const QRectF box(1.5, 1.5, size - 3, size - 3);
    const double radius = size / 5.0;
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Highlight));
        painter.drawRoundedRect(box, radius, radius);
        QPainterPath tick;
        // The corners of the tick are fractions of the box, so it scales with the icon. At size 16
        // the box is 13 wide, and the tick starts at x = 1.5 + 3.25 = 4.75, turns at 7.09 and ends
        // at 11.38.
        tick.moveTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
        tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
        painter.setPen(QPen(palette.color(QPalette::HighlightedText), size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 1.3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
    return QIcon(pixmap);
}

// The button shows nothing but its icon, which render() draws from the selection. The caller sets
// the icon size and connects the click.
QToolButton *checkbox(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    return button;
}

// The tint is a name and not a colour because the accent depends on a widget's palette. That lets
// chipSpecs() work without a widget, and chipTexts() share it with makeRow().
struct ChipSpec
{
    QString symbol;
    QString text;
    enum class Tint { accent, green, orange } tint;
};

// A missing value and an empty one are treated alike: neither gets a chip. A proposal with a main
// file, no attachments and two new files gives three chips: the file, "2 new files" and the
// priority, which is added unconditionally.
QList<ChipSpec> chipSpecs(const SuggestedTicket &ticket)
{
    QList<ChipSpec> chips;
    if (ticket.mainFile && !ticket.mainFile->isEmpty())
        chips.append({QStringLiteral("doc.text"), *ticket.mainFile, ChipSpec::Tint::accent});
    if (ticket.attachments && !ticket.attachments->isEmpty())
        chips.append({QStringLiteral("paperclip"), QStringLiteral("%1 attachments").arg(ticket.attachments->size()),
                      ChipSpec::Tint::accent});
    if (ticket.newFiles && !ticket.newFiles->isEmpty())
        chips.append({QStringLiteral("doc.badge.plus"), QStringLiteral("%1 new files").arg(ticket.newFiles->size()),
                      ChipSpec::Tint::green});
    chips.append({QString(), QStringLiteral("Priority: ") + capitalizeWords(ticket.priority), ChipSpec::Tint::orange});
    return chips;
}

// Text that strict parsing refuses gives an empty URL, so callers have a single test, isEmpty(),
// for every kind of failure.
QUrl parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? url : QUrl();
}

} // namespace

// The matches of a set of model-written paths among the project's files,
// found in one pass over the files in the project's order: for each path the
// first file of that name and the first whose URL text ends with "/" + path.
// Each file is compared only with the paths whose length could match, so a
// project of many files costs little more than reading its records once. The
// files are offered one by one, from the records in memory or straight from
// the store's rows (a project of fifty thousand files, read off the GUI
// thread), until every path has both its matches.
class PendingAgileTicketSheet::FileLookup
{
public:
    // The paths to find below the project whose folder's URL text is rootText.
    FileLookup(const QString &rootText, const QList<QString> &paths)
    {
        // Set even if the root text does not parse: matches among the files still count then, and
        // only joining a relative path to the folder is ruled out.
        m_hasProject = true;
        m_root = parsedURL(rootText);
        // Empty paths are left out and repeated ones share an entry, so the two counters below
        // count distinct paths. With "a.h", "" and "a.h" both start at 1.
        for (const QString &path : paths) {
            if (!path.isEmpty() && !m_matches.contains(path))
                m_matches.insert(path, Match{QLatin1Char('/') + path, {}, {}});
        }
        // Candidates by name length and by the length of the URL's last segment.
        const auto add = [](std::vector<QList<Match *>> &index, qsizetype length, Match *match) {
            // Lengths serve directly as positions in the index, so it must hold length + 1 lists.
            // Lengths that no path has keep an empty list.
            if (qsizetype(index.size()) <= length)
                index.resize(length + 1);
            index[length].append(match);
        };
        // Pointers to the entries are taken only now that the table is complete, because a QHash
        // may move its entries when it grows. Inserting a path after this loop could leave both
        // indexes dangling. For "src/main.cpp" the suffix has 13 characters, so the entry is filed
        // under name length 12 and, for "main.cpp", under segment length 8.
        for (Match &match : m_matches) {
            add(m_byNameLength, match.suffix.size() - 1, &match);
            add(m_bySegmentLength, segmentLength(match.suffix), &match);
        }
        m_namesLeft = m_matches.size();
        m_endingsLeft = m_matches.size();
    }

    // The project's files, from the records in memory.
    FileLookup(Project *project, const QList<QString> &paths)
    {
        // Without a project the lookup stays in its default state: hasProject() is false and
        // resolve() treats a path as a plain file path.
        if (!project)
            return;
        *this = FileLookup(project->urlString(), paths);
        // With no paths to find, the project's files are not even asked for.
        if (!wantsMore())
            return;
        for (ProjectFile *file : project->files()) {
            // The URL text is passed as a function, so it is read only for files where offer()
            // needs it.
            offer(file->fileName(), [file] { return file->urlString(); });
            if (!wantsMore())
                break;
        }
    }

    // A copy's index would point into the table it was copied from; a move
    // takes the table along.
    FileLookup(const FileLookup &) = delete;
    FileLookup &operator=(const FileLookup &) = delete;
    FileLookup(FileLookup &&) = default;
    FileLookup &operator=(FileLookup &&) = default;

    // Whether a path still waits for one of its matches.
    bool wantsMore() const { return m_namesLeft > 0 || m_endingsLeft > 0; }

    // The next file of the project, in its order; urlText() gives its URL text.
    template<class UrlText> void offer(const QString &name, UrlText urlText)
    {
        // Filled at most once per file, either by a fitting name or because endings are still
        // being sought, and then shared by both searches.
        std::optional<QString> url;
        if (m_namesLeft > 0) {
            for (Match *match : candidates(m_byNameLength, name.size())) {
                // The suffix without its slash is the path itself. An entry that already has a
                // name match is passed over, so of several files with the same name the first one
                // offered wins, which is why the order of offering matters.
                if (!match->byName && QStringView(match->suffix).mid(1) == name) {
                    if (!url)
                        url = urlText();
                    match->byName = *url;
                    --m_namesLeft;
                }
            }
        }
        if (m_endingsLeft > 0) {
            if (!url)
                url = urlText();
            for (Match *match : candidates(m_bySegmentLength, segmentLength(*url))) {
                if (!match->ending && url->endsWith(match->suffix)) {
                    match->ending = *url;
                    --m_endingsLeft;
                }
            }
        }
    }

    bool hasProject() const { return m_hasProject; }
    const QUrl &root() const { return m_root; }

    // path must be one of those the lookup was made with.
    QUrl resolve(const std::optional<QString> &path) const
    {
        // The answers are tried from the most to the least specific: a file of that name, a file
        // whose URL ends with the path, a place below the project folder, and last the path taken
        // as it stands. With no path at all there is nothing to look up.
        if (!path || path->isEmpty())
            return fileURLFromPath(unknownFileName);
        if (m_hasProject) {
            const Match match = m_matches.value(*path);
            if (match.byName) {
                // A stored URL text that does not parse is passed over, and the search goes on
                // with the next kind of match.
                if (const QUrl url = parsedURL(*match.byName); !url.isEmpty())
                    return url;
            }
            if (match.ending) {
                if (const QUrl url = parsedURL(*match.ending); !url.isEmpty())
                    return url;
            }
            // No project file matched, as happens for a file that is yet to be created, so a
            // relative path is placed below the project folder. An absolute path goes on to the
            // last line.
            if (!path->startsWith(QLatin1Char('/')) && !m_root.isEmpty())
                return appendingPathComponents(m_root, *path);
        }
        return fileURLFromPath(*path);
    }

private:
    struct Match
    {
        QString suffix;                  // "/" + path
        std::optional<QString> byName;   // the URL text of the first file of that name
        std::optional<QString> ending;   // the first URL text ending with the suffix
    };

    // Text after the last "/": a text ending with the suffix has the suffix's.
    static qsizetype segmentLength(const QString &text) { return text.size() - text.lastIndexOf(QLatin1Char('/')) - 1; }

    static const QList<Match *> &candidates(const std::vector<QList<Match *>> &index, qsizetype length)
    {
        // Static because a reference to it is returned and must outlive the call. It answers for
        // lengths beyond the end of the index, where no path can match.
        static const QList<Match *> none;
        return length < qsizetype(index.size()) ? index[length] : none;
    }

    bool m_hasProject = false;
    QUrl m_root;
    QHash<QString, Match> m_matches;
    // Both indexes hold pointers into m_matches and own nothing, so the table must not gain or
    // lose entries while they are in use.
    std::vector<QList<Match *>> m_byNameLength;
    std::vector<QList<Match *>> m_bySegmentLength;
    // How many paths still lack a match by name and by ending. When both reach zero, no further
    // file can change an answer and reading may stop.
    qsizetype m_namesLeft = 0;
    qsizetype m_endingsLeft = 0;
};

// Builds the widgets once, with one row per proposal in the order of m_suggestedTickets. Texts and
// states that vary are left to render(). service may be null, in which case the tickets go to the
// window's model context.
PendingAgileTicketSheet::PendingAgileTicketSheet(QList<SuggestedTicket> suggestedTickets, QPointer<Project> project,
                                                 AgileTicketService *service,
                                                 std::function<void(const QList<AgileTicket *> &)> onCreate,
                                                 std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_suggestedTickets(std::move(suggestedTickets))
    , m_project(std::move(project))
    , m_service(service)
    , m_onCreate(std::move(onCreate))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("pendingAgileTicketSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Suggested Tickets"));
    setMinimumSize(500, 450);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 8, 0, 0);
    auto *heading = new QLabel(QStringLiteral("Suggested Tickets"), this);
    heading->setObjectName(QStringLiteral("sheetHeading"));
    heading->setFont(textStyleFont(TextStyle::title2, heading->font(), QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch();
    m_spinner = new ProgressSpinner(16, this);
    m_spinner->setObjectName(QStringLiteral("savingSpinner"));
    header->addWidget(m_spinner);
    layout->addLayout(header);

    const TicketSheetBanner banner = TicketSheetBanner::make(this, QStringLiteral("pendingSheetError"));
    m_errorBanner = banner.frame;
    m_errorText = banner.text;
    layout->addWidget(m_errorBanner);

    auto *explanation = new QLabel(QStringLiteral("The AI suggested the following tickets based on your conversation. "
                                                  "Select the ones you want to create."),
                                   this);
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    explanation->setFont(textStyleFont(TextStyle::subheadline, explanation->font()));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    auto *list = new QFrame(this);
    list->setObjectName(QStringLiteral("proposalList"));
    list->setStyleSheet(QStringLiteral("QFrame#proposalList { border: 1px solid rgba(128, 128, 128, 0.35); border-radius: 8px; }"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(1, 1, 1, 1);
    const ScrollColumn scroll = verticalScrollColumn(list);
    QWidget *rows = scroll.content;
    QVBoxLayout *rowsLayout = scroll.column;
    rowsLayout->setContentsMargins(12, 8, 12, 8);
    rowsLayout->setSpacing(8);

    auto *selectAll = new QHBoxLayout;
    selectAll->setContentsMargins(0, 4, 0, 4);
    m_selectAllBox = checkbox(QStringLiteral("selectAllCheckbox"), rows);
    m_selectAllBox->setIconSize(QSize(16, 16));
    m_selectAllText = new QLabel(rows);
    m_selectAllText->setObjectName(QStringLiteral("selectAllLabel"));
    m_selectAllText->setFont(textStyleFont(TextStyle::headline, m_selectAllText->font(), QFont::DemiBold));
    selectAll->addWidget(m_selectAllBox);
    selectAll->addWidget(m_selectAllText);
    selectAll->addStretch();
    rowsLayout->addLayout(selectAll);
    connect(m_selectAllBox, &QToolButton::clicked, this, &PendingAgileTicketSheet::toggleAll);
    for (const SuggestedTicket &ticket : m_suggestedTickets)
        rowsLayout->addWidget(makeRow(ticket, rows));
    rowsLayout->addStretch();
    listLayout->addWidget(scroll.area);
    layout->addWidget(list, 1);

    auto *footer = new QHBoxLayout;
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // A push button in a dialog is auto-default unless told otherwise and would take over the
    // Enter key while it has the focus. With this off, Enter does not trigger Cancel that way.
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setDefault(true);
    footer->addWidget(m_cancelButton);
    footer->addStretch();
    footer->addWidget(m_createButton);
    layout->addLayout(footer);
    connect(m_cancelButton, &QPushButton::clicked, this, &PendingAgileTicketSheet::cancel);
    connect(m_createButton, &QPushButton::clicked, this, &PendingAgileTicketSheet::create);

    // Gives the buttons and labels their first texts. Nothing is selected yet, so Create is
    // disabled until showEvent() selects the proposals.
    render();
}

PendingAgileTicketSheet::~PendingAgileTicketSheet() = default;

QWidget *PendingAgileTicketSheet::makeRow(const SuggestedTicket &ticket, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("proposalRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    QToolButton *box = checkbox(QStringLiteral("proposalCheckbox"), row);
    box->setIconSize(QSize(20, 20));
    // The small top margin and the stretch below keep the box level with the title when the
    // summary wraps over several lines.
    auto *boxColumn = new QVBoxLayout;
    boxColumn->setContentsMargins(0, 2, 0, 0);
    boxColumn->addWidget(box);
    boxColumn->addStretch();
    line->addLayout(boxColumn);
    // The boxes must be appended in the order of the proposals, because render() pairs the box at
    // position i with the proposal at position i.
    m_rowBoxes.append(box);
    // The click handler runs long after this call, so it holds a copy of the id and not a
    // reference to the proposal.
    const QUuid id = ticket.id;
    connect(box, &QToolButton::clicked, this, [this, id] { toggle(id); });

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *title = new QLabel(ticket.title, row);
    title->setObjectName(QStringLiteral("proposalTitle"));
    // A label guesses the format by default and would render tags in model-written text as rich
    // text. Plain text shows the title as it was written.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(textStyleFont(TextStyle::headline, title->font(), QFont::DemiBold));
    auto *summary = new QLabel(ticket.summary, row);
    summary->setObjectName(QStringLiteral("proposalSummary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setFont(textStyleFont(TextStyle::subheadline, summary->font()));
    summary->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    column->addWidget(summary);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(0, 4, 0, 0);
    chips->setSpacing(6);
    for (const ChipSpec &chip : chipSpecs(ticket)) {
        const QColor tint = chip.tint == ChipSpec::Tint::green    ? chipGreen
                            : chip.tint == ChipSpec::Tint::orange ? chipOrange
                                                                  : palette().color(QPalette::Highlight);
        auto *proposalChip = new TintedChip(chip.symbol, chip.text, tint, QMargins(6, 3, 6, 3), row);
        proposalChip->setObjectName(QStringLiteral("proposalChip"));
        proposalChip->textLabel()->setObjectName(QStringLiteral("proposalChipText"));
        chips->addWidget(proposalChip);
    }
    chips->addStretch();
    column->addLayout(chips);
    line->addLayout(column, 1);
    return row;
}

// Takes its texts from the same list that makeRow() builds the chips from, so the two cannot drift
// apart.
QStringList PendingAgileTicketSheet::chipTexts(const SuggestedTicket &ticket)
{
    QStringList texts;
    for (const ChipSpec &chip : chipSpecs(ticket))
        texts.append(chip.text);
    return texts;
}

// May yield null; createSelectedTickets() then keeps the tickets alive through an owner object.
ModelContext *PendingAgileTicketSheet::modelContext() const
{
    return ViewEnvironment::value<ModelContext>(this, ViewEnvironment::modelContextKey);
}

// Comparing the counts is enough because only ids of proposals enter the set. It relies on those
// ids being distinct, as a shared id counts once in the set but twice in the list. With no
// proposals it is true.
bool PendingAgileTicketSheet::allSelected() const
{
    return m_selectedTicketIDs.size() == m_suggestedTickets.size();
}

void PendingAgileTicketSheet::toggleAll()
{
    // A partial selection is completed first: with 2 of 5 selected, one click selects all 5 and
    // the next clears them.
    if (allSelected()) {
        m_selectedTicketIDs.clear();
    } else {
        for (const SuggestedTicket &ticket : m_suggestedTickets)
            m_selectedTicketIDs.insert(ticket.id);
    }
    render();
}

void PendingAgileTicketSheet::toggle(const QUuid &id)
{
    // remove() tells whether the id was in the set, so a single lookup decides between taking it
    // out and putting it in.
    if (!m_selectedTicketIDs.remove(id))
        m_selectedTicketIDs.insert(id);
    render();
}

void PendingAgileTicketSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. Going on would throw away the choices the user has made; only a show by the
    // program starts afresh with everything selected.
    if (event->spontaneous())
        return;
    m_selectedTicketIDs.clear();
    for (const SuggestedTicket &ticket : m_suggestedTickets)
        m_selectedTicketIDs.insert(ticket.id);
    render();
}

// Copies the selection, the saving flag and the error into the widgets. Code that changes one of
// these must call it afterwards, since nothing else updates them.
void PendingAgileTicketSheet::render()
{
    const bool all = allSelected();
    const int iconSize = 16;
    m_selectAllBox->setIcon(checkboxIcon(all, palette(), iconSize));
    m_selectAllText->setText(all ? QStringLiteral("Deselect All") : QStringLiteral("Select All"));
    for (int i = 0; i < m_rowBoxes.size(); ++i) {
        const bool selected = m_selectedTicketIDs.contains(m_suggestedTickets[i].id);
        m_rowBoxes[i]->setIcon(checkboxIcon(selected, palette(), 20));
        m_rowBoxes[i]->setChecked(selected);
    }
    m_spinner->setVisible(m_isSaving);
    m_errorBanner->setVisible(m_errorMessage.has_value());
    m_errorText->setText(m_errorMessage.value_or(QString()));
    const qsizetype selected = m_selectedTicketIDs.size();
    m_createButton->setText(selected == 1 ? QStringLiteral("Create 1 Ticket") : QStringLiteral("Create %1 Tickets").arg(selected));
    // create() tests the same two conditions again, so it does not depend on the button's state.
    m_createButton->setEnabled(!m_selectedTicketIDs.isEmpty() && !m_isSaving);
    m_cancelButton->setEnabled(!m_isSaving);
}

void PendingAgileTicketSheet::cancel()
{
    // The disabled button is not the only way in: Escape also gets here through reject().
    if (m_isSaving)
        return;
    // The callback may close or delete the sheet, so members are not touched after it until the
    // pointer has been tested.
    QPointer<PendingAgileTicketSheet> self(this);
    if (m_onCancel)
        m_onCancel();
    if (self)
        done(QDialog::Rejected);
}

// QDialog calls this for Escape and for the window's close button, so both run the cancel
// callback, and both are refused while tickets are being saved.
void PendingAgileTicketSheet::reject()
{
    cancel();
}

void PendingAgileTicketSheet::create()
{
    if (m_isSaving || m_selectedTicketIDs.isEmpty())
        return;
    // Set before the task starts, so another click is turned away from here on.
    // createSelectedTickets() clears it when it is through.
    m_isSaving = true;
    m_errorMessage.reset();
    // Walks the proposals and not the set of ids, so tickets are created in the order shown. The
    // task owns this copy, and boxes clicked during the save do not affect it.
    QList<SuggestedTicket> selected;
    for (const SuggestedTicket &ticket : m_suggestedTickets) {
        if (m_selectedTicketIDs.contains(ticket.id))
            selected.append(ticket);
    }
    render();
    startDetached(createSelectedTickets(std::move(selected)), this, {});
}

// Without a path the lookup is made with an empty list, so no file is read and the answer is the
// URL for unknownFileName.
QUrl PendingAgileTicketSheet::resolveFileURL(const std::optional<QString> &path) const
{
    return FileLookup(m_project, path ? QList<QString>{*path} : QList<QString>()).resolve(path);
}

namespace {

// Every path the proposals name, in order.
QList<QString> pathsOf(const QList<SuggestedTicket> &proposals)
{
    // The list must cover every field that resolveFiles() later resolves, since a path the lookup
    // was not made with finds no match. Repeats and empty paths may stay in, because FileLookup
    // drops them.
    QList<QString> paths;
    for (const SuggestedTicket &proposal : proposals) {
        if (proposal.mainFile)
            paths.append(*proposal.mainFile);
        paths.append(proposal.attachments.value_or(QList<QString>()));
        paths.append(proposal.newFiles.value_or(QList<QString>()));
    }
    return paths;
}

} // namespace

// Searches the records in memory on the calling thread; the answer for when the store cannot be
// read directly.
QList<PendingAgileTicketSheet::ResolvedFiles> PendingAgileTicketSheet::resolveFiles(const QList<SuggestedTicket> &proposals) const
{
    return resolveFiles(FileLookup(m_project, pathsOf(proposals)), proposals);
}

// Builds the lookup on a worker thread and applies it back here. It takes the proposals by value
// because they are needed again after the await, when the caller's list may be gone. If the sheet
// is destroyed meanwhile the result is empty, so the caller must test for that before using
// positions in it.
QCoro::Task<QList<PendingAgileTicketSheet::ResolvedFiles>>
PendingAgileTicketSheet::resolveFilesOffGuiThread(QList<SuggestedTicket> proposals)
{
    // A project of tens of thousands of files is read straight from the
    // store on a context of the read's own, so the window goes on meanwhile;
    // where the window's context holds changes the store has not yet, its
    // records are what counts.
    ModelContext *context = m_project ? m_project->modelContext() : nullptr;
    // The store's rows can replace the records only if there is a context, the project has a row
    // number to search by, and no change is waiting to be saved.
    if (!context || m_project->storedRow() <= 0 || context->hasChanges())
        co_return resolveFiles(proposals);
    ModelContainer *container = &context->container();
    const qint64 projectRow = m_project->storedRow();
    // The captures are evaluated on this thread, so the worker gets the row number and copies of
    // the strings and does not touch the project object itself.
    auto read = QtConcurrent::run([container, projectRow, root = m_project->urlString(), paths = pathsOf(proposals)] {
        // The result is shared because a FileLookup cannot be copied, while result() returns a
        // copy of what the future holds.
        auto lookup = std::make_shared<FileLookup>(root, paths);
        try {
            ModelContext reader(*container);
            reader.setAutosaveEnabled(false);
            if (lookup->wantsMore())
                reader.readRows(ProjectFile::schema(), {QStringLiteral("fileName"), QStringLiteral("urlString")},
                                QStringLiteral("parent"), {projectRow}, [&lookup](const StoredRow &row) {
                                    // The positions follow the list of columns asked for: 0 is the
                                    // file name, 1 the URL text.
                                    lookup->offer(row.text(0), [&row] { return row.text(1); });
                                    return lookup->wantsMore();
                                });
        } catch (const std::exception &error) {
            // A lookup filled only in part is discarded, since a file it had not reached would
            // look like one that does not exist. The null pointer sends the caller to the records
            // in memory.
            Console::line(QStringLiteral("Failed to read the project's files: ") + describe(error));
            return std::shared_ptr<FileLookup>();
        }
        return lookup;
    });
    // The store waits for the read before it closes. Its result is read, not
    // taken: a future whose result is taken reads as never finished.
    retainUntilStoreCloses(*container, QFuture<void>(read));
    QPointer<PendingAgileTicketSheet> self(this);
    co_await QFuture<void>(read);
    if (!self)
        co_return {};
    const std::shared_ptr<FileLookup> lookup = read.result();
    // Without the store's rows, the records in memory answer.
    co_return lookup ? resolveFiles(*lookup, proposals) : resolveFiles(proposals);
}

// Returns one entry per proposal in the same order, which createSelectedTickets() relies on when
// it pairs them by position.
QList<PendingAgileTicketSheet::ResolvedFiles> PendingAgileTicketSheet::resolveFiles(const FileLookup &lookup,
                                                                                     const QList<SuggestedTicket> &proposals) const
{
    // Outside input names these files, and the work queue later reads and
    // writes them: only what lies inside the project folder is kept.
    std::optional<EditSnapshot> root;
    if (lookup.hasProject() && lookup.root().isLocalFile())
        root.emplace(lookup.root().toLocalFile());
    const auto inside = [&](const QString &path, const QUrl &url) {
        if (!root || root->isInsideRoot(url))
            return true;
        Console::line(QStringLiteral("⚠️ Ignored path outside project: ") + path);
        return false;
    };
    const auto resolveAll = [&](const std::optional<QList<QString>> &paths) {
        QList<QUrl> urls;
        // Paths outside the folder are left out, so the result can be shorter than the input: with
        // the project in "/work/app", "a.h" and "/other/b.h" give one URL. An empty path resolves
        // to the "Unknown" URL and is kept without that test.
        for (const QString &path : paths.value_or(QList<QString>())) {
            const QUrl url = lookup.resolve(path);
            if (path.isEmpty() || inside(path, url))
                urls.append(url);
        }
        return urls;
    };

    QList<ResolvedFiles> resolved;
    resolved.reserve(proposals.size());
    for (const SuggestedTicket &proposal : proposals) {
        ResolvedFiles files;
        files.mainFile = lookup.resolve(proposal.mainFile);
        // Unlike an attachment, a main file cannot simply be left out, so one outside the folder
        // is replaced by the same "Unknown" URL that a missing path gets.
        if (proposal.mainFile && !proposal.mainFile->isEmpty() && !inside(*proposal.mainFile, files.mainFile))
            files.mainFile = lookup.resolve(std::nullopt);
        files.attachments = resolveAll(proposal.attachments);
        files.newFiles = resolveAll(proposal.newFiles);
        resolved.append(std::move(files));
    }
    return resolved;
}

// Resolves the files of all chosen proposals first and then creates the tickets one after another,
// so they are stored in the order shown. It ends by closing the sheet, unless there were failures
// and no ticket was created.
QCoro::Task<> PendingAgileTicketSheet::createSelectedTickets(QList<SuggestedTicket> selected)
{
    QPointer<PendingAgileTicketSheet> self(this);
    const TicketStatus status = AgileTicketSaver::newTicketStatus();
    const QList<ResolvedFiles> resolved = co_await resolveFilesOffGuiThread(selected);
    if (!self)
        co_return;
    QPointer<AgileTicketService> service = m_service;
    // Looked up only when there is no service, so a ticket takes one of the two routes and not
    // both.
    QPointer<ModelContext> context = service ? nullptr : modelContext();
    QList<AgileTicket *> created;
    // Tickets in no store live as long as the presenter.
    QObject *owner = parentWidget() ? static_cast<QObject *>(parentWidget()) : static_cast<QObject *>(this);

    for (int i = 0; i < selected.size(); ++i) {
        const SuggestedTicket &proposal = selected[i];
        const ResolvedFiles &files = resolved[i];
        // The associated files include the main file, and the set merges repeats: main file a with
        // attachments a and b gives {a, b}. The attachments field below keeps the list as
        // resolved.
        QSet<QUrl> associated{files.mainFile};
        for (const QUrl &url : files.attachments)
            associated.insert(url);
        const AgileTicket::Fields fields{.title = proposal.title,
                                         .summary = proposal.summary,
                                         .creator = aiCreatorName,
                                         .assignee = unassignedName,
                                         .status = status,
                                         .mainFile = files.mainFile,
                                         .associatedFiles = associated,
                                         .attachments = files.attachments,
                                         .newFileRequests = files.newFiles};

        if (service) {
            // The files were resolved before the upload: the stored ticket
            // gets them whether or not the sheet is still open.
            const AgileTicketSaver::Outcome outcome = co_await AgileTicketSaver::create(
                service, m_project, fields, QStringLiteral("Failed to save ticket files: "));
            // If the sheet was destroyed during the upload, the remaining proposals are not
            // created and onCreate is not called.
            if (!self)
                co_return;
            // A failure does not stop the others: if the second of three fails, the first and
            // third are still created. The banner shows the latest failure, while the console gets
            // a line for each.
            if (outcome.failure) {
                Console::line(QStringLiteral("Failed to create ticket: ") + *outcome.failure);
                m_errorMessage = QStringLiteral("Failed to create some tickets: ") + outcome.shown;
                render();
                continue;
            }
            // No failure and no ticket is also a possible outcome. Skipping it keeps null pointers
            // out of the list handed to onCreate.
            if (!outcome.ticket)
                continue;
            created.append(outcome.ticket);
        } else {
            // The owner is passed only where there is no context to insert the ticket into.
            AgileTicket *ticket = AgileTicketSaver::createUnstored(fields, context ? nullptr : owner);
            if (context)
                context->insert(ticket);
            if (m_project)
                ticket->setParent(m_project);
            created.append(ticket);
        }
    }

    // One save covers all the tickets inserted above.
    if (!service && context) {
        try {
            context->save();
        } catch (...) {
            // Nothing to report: the tickets stay in the context, which saves again by itself.
        }
    }
    m_isSaving = false;
    render();
    // With nothing created, the sheet stays open with the error and the selection, and the user
    // can try again. If at least one ticket exists it closes even after a failure, since pressing
    // Create again with the same selection would create that ticket a second time.
    if (m_errorMessage && created.isEmpty())
        co_return;
    if (m_onCreate)
        m_onCreate(created);
    // onCreate may already have deleted the sheet, so it is closed here only if it still exists.
    if (self)
        done(QDialog::Accepted);
}

} // namespace doveraz
