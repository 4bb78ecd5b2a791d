/*
 * Builds the ticket sheet's input widgets once and from then on changes them to match the State
 * handed to render(). What the user types or presses leaves as a signal; the receiver is expected
 * to update its State and call render() again, so data runs in a circle. m_rendering cuts that
 * circle where render() itself writes a text, and m_shownNewFiles remembers the list last drawn,
 * so that its rows are rebuilt on a change alone. The helpers at the top draw the name capsules
 * and make the captioned blocks, tinted panels and small remove buttons.
 */
#include "Doveraz/Tickets/Create/CreateAgileTicketForm.h"

#include "Doveraz/Tickets/Create/TicketFilePaths.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/VScrollChips.h"
#include "Platform/UI/ViewAnimation.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace doveraz {

namespace {

// render() picks one of the two heights for the chips. The constructor starts at the empty height,
// so a first render without attachments finds nothing to animate.
constexpr int chipsHeightWithFiles = 44;
constexpr int chipsHeightEmpty = 28;
constexpr int chipsAnimationMs = 150;


// A filled circle with a person's head and shoulders cut out of it.
QPixmap personSymbol(const QColor &color, int size)
{
    // Two pixels per logical unit keep the symbol sharp on dense screens: size 18 gives a pixmap
    // of 36 by 36 pixels that is laid out as 18 by 18. The painter works in logical units, so the
    // shapes below are given in terms of size.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, size - 1, size - 1);
    QPainterPath figure;
    figure.addEllipse(QRectF(size * 0.34, size * 0.18, size * 0.32, size * 0.32));
    // The shoulders reach below the symbol: at size 18 this ellipse starts at about 10.1 and ends
    // at about 20.9. The intersection with the disc further down trims it to the circle's edge.
    figure.addEllipse(QRectF(size * 0.18, size * 0.56, size * 0.64, size * 0.6));
    QPainterPath disc;
    disc.addEllipse(circle);
    // The disc is laid down at 35% opacity and the figure painted over it in the full colour, so
    // the two stay apart while using a single colour.
    QColor faint = color;
    faint.setAlphaF(0.35f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faint);
    painter.drawPath(disc);
    painter.setBrush(color);
    painter.drawPath(disc.intersected(figure));
    return pixmap;
}

// A person's name field: a symbol and a frameless line edit on a faint
// capsule, outlined in the accent colour while the edit has the focus.
class CapsuleField : public QWidget
{
public:
    CapsuleField(QLineEdit *edit, bool accentSymbol, QWidget *parent)
        : QWidget(parent)
        , m_edit(edit)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(6);
        auto *icon = new QLabel(this);
        icon->setPixmap(personSymbol(palette().color(accentSymbol ? QPalette::Highlight : QPalette::PlaceholderText), 18));
        // The form makes its name edits without a parent; the capsule becomes the owner here and
        // deletes the edit with itself.
        edit->setParent(this);
        edit->setFrame(false);
        // The capsule's own outline shows the focus, so the ring macOS would draw around the edit
        // is turned off.
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        // With an opaque base the edit would paint a rectangle over the capsule drawn beneath it.
        QPalette clear = edit->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(clear);
        row->addWidget(icon);
        row->addWidget(edit, 1);
        // The focus belongs to the edit and not to the capsule, so the capsule has to watch the
        // edit to know when its outline is out of date.
        edit->installEventFilter(this);
    }

protected:
    // Asks for a repaint and nothing more; the base class's answer lets the event go on to the
    // edit, which still needs it to take or lose the focus.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the line on whole
        // pixels and inside the widget. A capsule 30 high gives a shape 29 high with a radius of
        // 14.5, which makes both ends half circles.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = shape.height() / 2;
        // Fill and outline are thin shades of the text colour, so they stand out from a light
        // background as well as from a dark one.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.1f);
        if (m_edit->hasFocus()) {
            outline = palette().color(QPalette::Highlight);
            outline.setAlphaF(0.8f);
        }
        painter.setBrush(fill);
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(shape, radius, radius);
    }

private:
    QLineEdit *m_edit;
};

// A block of the form: its caption above its content.
QVBoxLayout *block(const QString &caption, QWidget *parent, QBoxLayout *into)
{
    // The caller adds the content to the returned column, below the caption. The stretch of 1 lets
    // two blocks in one row share its spare width equally.
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *label = new QLabel(caption, parent);
    label->setFont(textStyleFont(TextStyle::caption, label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(label);
    into->addLayout(column, 1);
    // Must follow addLayout(): setAlignment() looks the column up among the row's items and does
    // nothing when it is not there yet. Aligned to the top, the captions of two blocks stay level
    // when one block is taller.
    into->setAlignment(column, Qt::AlignTop);
    return column;
}

// A flat icon button, used both to clear the main file and to drop a requested new file. The
// object name sets the two uses apart.
QToolButton *removeButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The rule names the object as well as the class. QLabel is a QFrame too, so a plain QFrame rule
// would also tint the labels inside the panel. The object name is therefore part of the styling:
// renaming a panel later would lose its background.
QFrame *tintedPanel(const QString &objectName, int radius, QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(objectName);
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(128, 128, 128, 0.08); border-radius: %2px; }")
                             .arg(objectName)
                             .arg(radius));
    return panel;
}

} // namespace

// Lays the blocks out from top to bottom and connects the inputs last. No State is shown yet:
// which of the main file widgets, the spinner and the warning are visible is settled by the first
// render().
CreateAgileTicketForm::CreateAgileTicketForm(const QPalette &warningPalette, QWidget *parent)
    : QWidget(parent)
{
    auto *blocks = new QVBoxLayout(this);
    blocks->setContentsMargins(4, 0, 4, 8);
    blocks->setSpacing(16);

    // Title and assignee.
    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(12);
    m_titleField = new QLineEdit(this);
    m_titleField->setObjectName(QStringLiteral("ticketTitleField"));
    m_titleField->setPlaceholderText(QStringLiteral("Brief, descriptive title"));
    block(QStringLiteral("Title"), this, firstRow)->addWidget(m_titleField);
    m_assigneeField = new QLineEdit;
    m_assigneeField->setObjectName(QStringLiteral("ticketAssigneeField"));
    m_assigneeField->setPlaceholderText(QStringLiteral("Who's working on this?"));
    block(QStringLiteral("Assignee"), this, firstRow)->addWidget(new CapsuleField(m_assigneeField, true, this));
    blocks->addLayout(firstRow);

    // Summary.
    auto *summaryRow = new QHBoxLayout;
    m_summaryField = new QPlainTextEdit(this);
    m_summaryField->setObjectName(QStringLiteral("ticketSummaryField"));
    m_summaryField->setPlaceholderText(
        QStringLiteral("What is the problem or task? Include context and acceptance criteria."));
    m_summaryField->setFixedHeight(120);
    // Tab moves on to the next input instead of typing a tab into the summary.
    m_summaryField->setTabChangesFocus(true);
    block(QStringLiteral("Summary"), this, summaryRow)->addWidget(m_summaryField);
    blocks->addLayout(summaryRow);

    // Creator and main file.
    auto *thirdRow = new QHBoxLayout;
    thirdRow->setSpacing(12);
    m_creatorField = new QLineEdit;
    m_creatorField->setObjectName(QStringLiteral("ticketCreatorField"));
    m_creatorField->setPlaceholderText(QStringLiteral("Your name"));
    block(QStringLiteral("Creator"), this, thirdRow)->addWidget(new CapsuleField(m_creatorField, false, this));
    QFrame *mainPanel = tintedPanel(QStringLiteral("mainFilePanel"), 8, this);
    auto *mainRow = new QHBoxLayout(mainPanel);
    mainRow->setContentsMargins(8, 8, 8, 8);
    mainRow->setSpacing(8);
    m_noMainFile = new QLabel(QStringLiteral("No file selected"), mainPanel);
    m_noMainFile->setObjectName(QStringLiteral("noMainFileLabel"));
    m_noMainFile->setForegroundRole(QPalette::PlaceholderText);
    mainRow->addWidget(m_noMainFile);
    // Icon and name sit in one widget, so that render() can swap both at once with the "No file
    // selected" label.
    m_mainFileName = new QWidget(mainPanel);
    auto *nameRow = new QHBoxLayout(m_mainFileName);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(4);
    auto *docIcon = new QLabel(m_mainFileName);
    docIcon->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(14, 14));
    // Cut in the middle, a long file name keeps its beginning and its extension readable.
    m_mainFileText = new ElidedLabel(Qt::ElideMiddle, m_mainFileName);
    m_mainFileText->setObjectName(QStringLiteral("mainFileName"));
    nameRow->addWidget(docIcon);
    nameRow->addWidget(m_mainFileText, 1);
    mainRow->addWidget(m_mainFileName, 1);
    m_chooseButton = new QPushButton(QStringLiteral("Choose…"), mainPanel);
    m_chooseButton->setObjectName(QStringLiteral("chooseMainFileButton"));
    // Inside a dialog a push button is auto-default and would take over the Enter key once
    // focused. Turned off here and on the form's other push buttons, it leaves Enter to the
    // sheet's default button.
    m_chooseButton->setAutoDefault(false);
    mainRow->addWidget(m_chooseButton);
    m_clearMainFileButton = removeButton(QStringLiteral("clearMainFileButton"), mainPanel);
    mainRow->addWidget(m_clearMainFileButton);
    block(QStringLiteral("Main File"), this, thirdRow)->addWidget(mainPanel);
    blocks->addLayout(thirdRow);

    // Attachments.
    auto *attachmentsRow = new QHBoxLayout;
    QVBoxLayout *attachments = block(QStringLiteral("Attachments"), this, attachmentsRow);
    m_chips = new VScrollChips({}, this);
    m_chips->setObjectName(QStringLiteral("attachmentChips"));
    m_chips->setFixedHeight(chipsHeightEmpty);
    attachments->addWidget(m_chips);
    auto *attachmentButtons = new QHBoxLayout;
    attachmentButtons->setSpacing(8);
    m_searchingSpinner = new ProgressSpinner(14, this);
    m_searchingSpinner->setObjectName(QStringLiteral("searchingSpinner"));
    attachmentButtons->addWidget(m_searchingSpinner);
    m_manageFilesButton = new QPushButton(QStringLiteral("Manage files…"), this);
    m_manageFilesButton->setObjectName(QStringLiteral("manageFilesButton"));
    m_manageFilesButton->setAutoDefault(false);
    m_clearAttachmentsButton = new QPushButton(QStringLiteral("Clear"), this);
    m_clearAttachmentsButton->setObjectName(QStringLiteral("clearAttachmentsButton"));
    m_clearAttachmentsButton->setAutoDefault(false);
    attachmentButtons->addWidget(m_manageFilesButton);
    attachmentButtons->addWidget(m_clearAttachmentsButton);
    attachmentButtons->addStretch();
    attachments->addLayout(attachmentButtons);
    blocks->addLayout(attachmentsRow);

    // New files.
    auto *newFilesRow = new QHBoxLayout;
    QVBoxLayout *newFiles = block(QStringLiteral("New Files to Create"), this, newFilesRow);
    auto *newFilesStack = new QVBoxLayout;
    newFilesStack->setSpacing(8);
    // The rows have a layout of their own, so renderNewFiles() can empty it without touching the
    // path input and the warning below.
    m_newFileRows = new QVBoxLayout;
    m_newFileRows->setSpacing(8);
    newFilesStack->addLayout(m_newFileRows);
    auto *inputRow = new QHBoxLayout;
    m_newFilePathField = new QLineEdit(this);
    m_newFilePathField->setObjectName(QStringLiteral("newFilePathField"));
    m_addNewFileButton = new QPushButton(QStringLiteral("Add"), this);
    m_addNewFileButton->setObjectName(QStringLiteral("addNewFileButton"));
    m_addNewFileButton->setAutoDefault(false);
    inputRow->addWidget(m_newFilePathField, 1);
    inputRow->addWidget(m_addNewFileButton);
    newFilesStack->addLayout(inputRow);
    m_newFileWarning = new QLabel(QStringLiteral("A file already exists at this path."), this);
    m_newFileWarning->setObjectName(QStringLiteral("newFileExistsWarning"));
    m_newFileWarning->setFont(textStyleFont(TextStyle::caption, m_newFileWarning->font()));
    m_newFileWarning->setPalette(warningPalette);
    newFilesStack->addWidget(m_newFileWarning);
    newFiles->addLayout(newFilesStack);
    blocks->addLayout(newFilesRow);
    // Takes up the spare height, so the blocks keep their spacing when the sheet is taller than
    // the form.
    blocks->addStretch();


    // Makes the slot for one text signal. The textChanged signals also fire when render() sets a
    // text; without the check on m_rendering that would be reported as typing and start another
    // render from within the first.
    const auto reported = [this](void (CreateAgileTicketForm::*signal)(const QString &)) {
        return [this, signal](const QString &text) {
            if (!m_rendering)
                emit (this->*signal)(text);
        };
    };
    connect(m_titleField, &QLineEdit::textChanged, this, reported(&CreateAgileTicketForm::titleEdited));
    connect(m_assigneeField, &QLineEdit::textChanged, this, reported(&CreateAgileTicketForm::assigneeEdited));
    connect(m_creatorField, &QLineEdit::textChanged, this, reported(&CreateAgileTicketForm::creatorEdited));
    connect(m_newFilePathField, &QLineEdit::textChanged, this, reported(&CreateAgileTicketForm::newFilePathEdited));
    // QPlainTextEdit's textChanged carries no text, so the summary needs a slot that reads it.
    connect(m_summaryField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_rendering)
            emit summaryEdited(m_summaryField->toPlainText());
    });
    connect(m_chooseButton, &QPushButton::clicked, this, &CreateAgileTicketForm::chooseFilesClicked);
    connect(m_manageFilesButton, &QPushButton::clicked, this, &CreateAgileTicketForm::chooseFilesClicked);
    connect(m_clearMainFileButton, &QToolButton::clicked, this, &CreateAgileTicketForm::clearMainFileClicked);
    connect(m_clearAttachmentsButton, &QPushButton::clicked, this, &CreateAgileTicketForm::clearAttachmentsClicked);
    connect(m_addNewFileButton, &QPushButton::clicked, this, &CreateAgileTicketForm::addNewFileClicked);
}

CreateAgileTicketForm::~CreateAgileTicketForm() = default;

// Gives no value when the focus is elsewhere, which includes the new-file path input.
std::optional<CreateAgileTicketForm::Field> CreateAgileTicketForm::focusedField() const
{
    if (m_titleField->hasFocus())
        return Field::title;
    if (m_summaryField->hasFocus())
        return Field::summary;
    if (m_creatorField->hasFocus())
        return Field::creator;
    if (m_assigneeField->hasFocus())
        return Field::assignee;
    return std::nullopt;
}

void CreateAgileTicketForm::focusTitle()
{
    m_titleField->setFocus();
}

// Replaces the rows as a whole instead of matching old ones to new ones; render() calls it when
// the list differs from the one shown.
void CreateAgileTicketForm::renderNewFiles(const QList<QUrl> &urls)
{
    while (QLayoutItem *item = m_newFileRows->takeAt(0)) {
        // Later: the row's own remove button may be the one calling.
        if (QWidget *row = item->widget()) {
            // Hiding the row and cutting its parent take it out of the form at once, although the
            // object lives on until control is back in the event loop.
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // the widget it held.
        delete item;
    }
    for (const QUrl &url : urls) {
        QFrame *row = tintedPanel(QStringLiteral("newFileRow"), 6, this);
        row->setProperty("url", url);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolIcon(QStringLiteral("doc.badge.plus")).pixmap(14, 14));
        // The row has room for the last part of the path; the tool tip gives the whole of it,
        // which tells apart equal names in different folders.
        auto *name = new QLabel(lastPathComponent(url.path()), row);
        name->setObjectName(QStringLiteral("newFileName"));
        // A file name may contain characters that look like markup; as plain text they are shown
        // as they are.
        name->setTextFormat(Qt::PlainText);
        name->setFont(textStyleFont(TextStyle::caption, name->font()));
        name->setToolTip(plainToolTip(url.toDisplayString(QUrl::PreferLocalFile)));
        QToolButton *remove = removeButton(QStringLiteral("removeNewFileButton"), row);
        // The url is captured by value, because the list it comes from may be changed or gone when
        // the button is pressed.
        connect(remove, &QToolButton::clicked, this, [this, url] { emit removeNewFileClicked(url); });
        line->addWidget(icon);
        line->addWidget(name);
        line->addStretch();
        line->addWidget(remove);
        m_newFileRows->addWidget(row);
    }
    // The record that render() compares with next time; without it the rows would be rebuilt on
    // each render.
    m_shownNewFiles = urls;
}

// Can be called as often as the state changes: texts, chips and rows are compared with what is
// shown and left alone when equal. That matters because a typed character comes back here through
// the sheet.
void CreateAgileTicketForm::render(const State &state, bool newFileAddable)
{
    m_rendering = true;
    // Setting an equal text would still move the cursor to the end and drop the undo history. A
    // letter typed in the middle of the title returns here as the same text, so the edit is not
    // touched and the cursor stays.
    const auto sync = [](QLineEdit *edit, const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    sync(m_titleField, state.title);
    sync(m_assigneeField, state.assignee);
    sync(m_creatorField, state.creator);
    sync(m_newFilePathField, state.newFilePathInput);
    if (m_summaryField->toPlainText() != state.summary)
        m_summaryField->setPlainText(state.summary);
    // Lowered once the texts are written, before the rest of the form is brought up to date. Left
    // raised, it would silence all later typing.
    m_rendering = false;

    m_noMainFile->setVisible(!state.mainFile);
    m_mainFileName->setVisible(state.mainFile.has_value());
    m_clearMainFileButton->setVisible(state.mainFile.has_value());
    if (state.mainFile) {
        m_mainFileText->setText(lastPathComponent(state.mainFile->path()));
        m_mainFileText->setToolTip(plainToolTip(state.mainFile->toDisplayString(QUrl::PreferLocalFile)));
    }

    const QList<QUrl> chips(state.associatedFiles.cbegin(), state.associatedFiles.cend());
    // Compared as sets, since a QSet gives its urls in no fixed order: the same files in another
    // order do not count as a change.
    if (QSet<QUrl>(m_chips->urls().cbegin(), m_chips->urls().cend()) != state.associatedFiles)
        m_chips->setUrls(chips);
    const int chipsHeight = state.associatedFiles.isEmpty() ? chipsHeightEmpty : chipsHeightWithFiles;
    if (m_chips->maximumHeight() != chipsHeight) {
        // The constructor fixed the height by setting both limits, so both have to move; changing
        // one alone would leave the other holding the old height.
        ViewAnimation::animate(m_chips, "minimumHeight", chipsHeight, chipsAnimationMs);
        ViewAnimation::animate(m_chips, "maximumHeight", chipsHeight, chipsAnimationMs);
    }
    m_searchingSpinner->setVisible(state.isSearching);

    // The hint follows the way the sheet resolves the path: against the main file's folder when
    // there is one.
    m_newFilePathField->setPlaceholderText(state.mainFile ? QStringLiteral("e.g. NewFile.swift (relative to Main File)")
                                                          : QStringLiteral("e.g. Sources/Models/NewModel.swift"));
    // newFileAddable is false both for a blank path and for a taken one, so the blank case is told
    // apart here. Blank gives no warning and no Add, a taken path gives the warning, and a free
    // path enables Add.
    const bool typedPath = !trimmedOfSpacesAndTabs(state.newFilePathInput).isEmpty();
    const bool addable = typedPath && newFileAddable;
    m_newFileWarning->setVisible(typedPath && !addable);

    // While a save is away the inputs are locked, so what is shown stays what was sent.
    const bool idle = !state.isSaving;
    m_titleField->setEnabled(idle);
    m_assigneeField->setEnabled(idle);
    m_creatorField->setEnabled(idle);
    m_summaryField->setEnabled(idle);
    // Both buttons start the same file search, so they also wait for one that is running.
    m_chooseButton->setEnabled(!state.isSearching && idle);
    m_manageFilesButton->setEnabled(!state.isSearching && idle);
    m_clearMainFileButton->setEnabled(idle);
    m_clearAttachmentsButton->setEnabled(!state.associatedFiles.isEmpty() && idle);
    m_newFilePathField->setEnabled(idle);
    m_addNewFileButton->setEnabled(addable && idle);
    if (m_shownNewFiles != state.newFileRequests)
        renderNewFiles(state.newFileRequests);
}

} // namespace doveraz
