/*
 * Shows one row per distinct file in one or two lists and keeps them in step with values owned by
 * the presenter. Row n of every list, of m_rowUrls and of m_rowNames stands for the same file, so
 * rows are found by index and hidden, never moved. A render reads the bindings, rebuilds the rows
 * if the files differ, then sets check boxes, the main-file mark and the filter, in that order.
 * Clicks go the other way, straight into the bindings.
 */
#include "Doveraz/Workspace/FileChooserSheet.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SheetPlacement.h"
#include "Platform/UI/TextStyle.h"

#include <QEvent>
#include <QFrame>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QRectF>
#include <QShowEvent>
#include <QSize>
#include <QSplitter>
#include <QVBoxLayout>

namespace doveraz {

namespace {

// Hit rows carry their URL under this role. The "No matching files found." row has none, so click
// handlers get an empty URL from it and ignore it.
constexpr int urlRole = Qt::UserRole + 1;

QString fileName(const QUrl &url)
{
    // path() is percent-decoded, so a name stored as "my%20file.txt" is shown and filtered as "my
    // file.txt".
    return lastPathComponent(url.path());
}

QLabel *sectionHeader(const QString &name, const QString &text, QWidget *parent, bool shaded)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::subheadline, parent->font(), QFont::DemiBold));
    // The standard margin at the sides, as the filter field above has it.
    label->setContentsMargins(12, 6, 12, 6);
    if (shaded)
        label->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 10); color: palette(placeholder-text);"));
    return label;
}

bool nameMatches(const QString &name, const QString &searchText)
{
    return searchText.isEmpty() || name.contains(searchText, Qt::CaseInsensitive);
}

// The "No matching files found." row stands after the hit rows, and only
// while none of them is shown.
void showEmptyRow(QListWidget *list, int hitRows, bool shown)
{
    // Relies on the list holding exactly hitRows hit rows plus at most this one: with 3 hits, a
    // count of 4 means the row is there and its index is 3.
    const bool present = list->count() > hitRows;
    if (shown == present)
        return;
    if (!shown) {
        // takeItem() hands the item's ownership to the caller, so it must be deleted here.
        delete list->takeItem(hitRows);
        return;
    }
    auto *item = new QListWidgetItem(QStringLiteral("No matching files found."));
    QFont italic = list->font();
    italic.setItalic(true);
    item->setFont(italic);
    item->setFlags(Qt::ItemIsEnabled);
    item->setForeground(list->palette().color(QPalette::PlaceholderText));
    list->addItem(item);
}

void showRow(QListWidget *list, int row, bool shown)
{
    // Touches the view only when the row's state really changes: isRowHidden() equal to shown
    // means the row is in the wrong state.
    if (list->isRowHidden(row) == shown)
        list->setRowHidden(row, !shown);
}

// The main-file list's radio marks, the symbols "circle" and
// "largecircle.fill.circle", which no icon theme provides: a ring in the
// secondary colour, or a ring around a dot in the accent colour.
QIcon mainFileMark(bool selected, const QPalette &palette)
{
    const QColor colour = palette.color(selected ? QPalette::Highlight : QPalette::PlaceholderText);
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes are laid out on a 16-unit square. At size 32 a unit is 2 pixels, so the
        // ring's rectangle runs from 3 to 29 and the dot's from 9 to 23, both centred on 16.
        const qreal unit = size / 16.0;
        painter.setPen(QPen(colour, 1.5 * unit));
        painter.drawEllipse(QRectF(1.5 * unit, 1.5 * unit, 13 * unit, 13 * unit));
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QRectF(4.5 * unit, 4.5 * unit, 7 * unit, 7 * unit));
        }
        // Painting has to end before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Whether the inputs hold a mainFile binding is settled here for the sheet's whole life: without
// one m_mainFiles stays null, and the other methods test that pointer before they touch the second
// list.
FileChooserSheet::FileChooserSheet(Inputs inputs, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("fileChooserSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(500, 600);
    const bool withMainFile = m_inputs.mainFile.has_value();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = new QLabel(withMainFile ? QStringLiteral("Select Main File & Attachments") : QStringLiteral("Select Attachments"), this);
    title->setObjectName(QStringLiteral("fileChooserTitle"));
    setWindowTitle(title->text());
    QFont headline = font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(title);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("fileChooserFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter by filename"));
    auto *filterBox = new QVBoxLayout;
    filterBox->setContentsMargins(12, 12, 12, 12);
    filterBox->addWidget(m_filter);
    layout->addLayout(filterBox);
    layout->addWidget(horizontalDivider(this));

    m_attachments = new QListWidget(this);
    m_attachments->setObjectName(QStringLiteral("attachmentsList"));
    // Every row is one line of one font: the view need not measure each of
    // thousands of rows after a keystroke.
    m_attachments->setUniformItemSizes(true);
    if (withMainFile) {
        auto *split = new QSplitter(Qt::Vertical, this);
        auto *upper = new QWidget(split);
        auto *upperColumn = new QVBoxLayout(upper);
        upperColumn->setContentsMargins(0, 0, 0, 0);
        upperColumn->setSpacing(0);
        upperColumn->addWidget(sectionHeader(QStringLiteral("mainFileHeader"), QStringLiteral("Main File"), upper, true));
        m_mainFiles = new QListWidget(upper);
        m_mainFiles->setObjectName(QStringLiteral("mainFileList"));
        m_mainFiles->setUniformItemSizes(true);
        m_mainFiles->setIconSize(QSize(16, 16));
        // The icons must exist before the render() at the end of the constructor, because
        // rebuildRows() gives each new main-file row the unmarked one.
        paintMainFileMarks();
        upperColumn->addWidget(m_mainFiles);
        auto *lower = new QWidget(split);
        auto *lowerColumn = new QVBoxLayout(lower);
        lowerColumn->setContentsMargins(0, 0, 0, 0);
        lowerColumn->setSpacing(0);
        lowerColumn->addWidget(sectionHeader(QStringLiteral("attachmentsHeader"), QStringLiteral("Attachments"), lower, true));
        m_attachments->setParent(lower);
        lowerColumn->addWidget(m_attachments);
        split->setStretchFactor(0, 2);
        split->setStretchFactor(1, 3);
        layout->addWidget(split, 1);
        connect(m_mainFiles, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            const QUrl url = item->data(urlRole).toUrl();
            if (url.isEmpty() || !m_inputs.mainFile)
                return;
            // The click changes only the binding; render() then reads it back and moves the mark,
            // so the list shows what the presenter's value really holds.
            m_inputs.mainFile->set(url);
            render();
        });
    } else {
        layout->addWidget(sectionHeader(QStringLiteral("attachmentsHeader"), QStringLiteral("Attachments"), this, false));
        layout->addWidget(m_attachments, 1);
    }
    layout->addWidget(horizontalDivider(this));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over Enter
    // when focused. With this off, Confirm stays the default button.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(QStringLiteral("Confirm"), this);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_inputs.onCancel)
            m_inputs.onCancel();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (m_inputs.onConfirm)
            m_inputs.onConfirm();
    });
    connect(m_filter, &QLineEdit::textChanged, this, &FileChooserSheet::applyFilter);
    connect(m_attachments, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const QUrl url = item->data(urlRole).toUrl();
        // itemChanged also fires when showCheckStates() sets a box. Without the m_rendering test
        // each render would write the selection back through the binding it is just reading.
        if (m_rendering || url.isEmpty())
            return;
        // Starts from the current selection and changes one URL, so selected files that have no
        // row in this list stay selected.
        QSet<QUrl> selection = m_inputs.selection.get();
        if (item->checkState() == Qt::Checked)
            selection.insert(url);
        else
            selection.remove(url);
        m_inputs.selection.set(selection);
    });
    render();
}

// inputs() is called only when a new sheet is made; an open sheet keeps the bindings and actions
// it was built with.
FileChooserSheet *FileChooserSheet::present(QPointer<FileChooserSheet> &slot, QWidget *presenter,
                                            const std::function<Inputs()> &inputs)
{
    if (slot) {
        slot->render();
        return slot;
    }
    auto *sheet = new FileChooserSheet(inputs(), presenter);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    slot = sheet;
    sheet->open();
    return sheet;
}

void FileChooserSheet::endPresentation(QPointer<FileChooserSheet> &slot)
{
    if (slot)
        slot->dismiss();
    // A dismissed sheet is deleted later, from the event loop, so the slot would still point at it
    // for a while. Clearing it lets the next present() open a new sheet.
    slot.clear();
}

QList<FileChooserSheet::Hit> FileChooserSheet::visibleHits(const QList<Hit> &hits, const QString &searchText)
{
    QList<Hit> visible;
    QSet<QUrl> seen;
    for (const Hit &hit : hits) {
        if (seen.contains(hit.url))
            continue;
        // Keyed on the whole URL, so two files of the same name in different folders both keep a
        // row.
        seen.insert(hit.url);
        if (nameMatches(fileName(hit.url), searchText))
            visible.append(hit);
    }
    return visible;
}

void FileChooserSheet::render()
{
    // Stays set until the last line of the method, so a return added in between would leave the
    // check boxes deaf to clicks.
    m_rendering = true;
    const QList<Hit> hits = m_inputs.hits.get();
    // The same list as last time needs no new rows; neither does a new list
    // of the same files, whose distances are never shown.
    if (!hits.isSharedWith(m_rowsBuiltFrom)) {
        QList<QUrl> urls;
        for (const Hit &hit : visibleHits(hits, QString()))
            urls.append(hit.url);
        if (urls != m_rowUrls)
            rebuildRows(urls);
        // Keeping this copy shares the list's data, so a later change to the presenter's list
        // detaches it and isSharedWith() turns false. It is stored even when the rows were kept,
        // which spares the next render the URL comparison.
        m_rowsBuiltFrom = hits;
    }
    showCheckStates();
    if (m_mainFiles)
        markMainFile();
    // Comes last because rebuilt rows start out visible, and clearing the lists has also removed
    // the "No matching files found." row.
    applyFilter();
    m_rendering = false;
}

void FileChooserSheet::rebuildRows(const QList<QUrl> &urls)
{
    m_rowUrls = urls;
    m_rowNames.clear();
    m_rowNames.reserve(urls.size());
    // The marked item is about to be deleted. If the old index stayed and the chosen file landed
    // on the same row again, say row 2, markMainFile() would see no change and leave the new row
    // unmarked.
    m_markedMainRow = -1;
    m_attachments->clear();
    if (m_mainFiles)
        m_mainFiles->clear();
    for (const QUrl &url : urls) {
        const QString name = fileName(url);
        m_rowNames.append(name);
        // Items are filled in before they join the list, which then reports
        // one insertion each and no changes.
        auto *item = new QListWidgetItem(name);
        item->setData(urlRole, url);
        item->setToolTip(plainToolTip(url.toDisplayString(QUrl::PreferLocalFile)));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // An item shows a check box only once it has a check state, so it is set here even though
        // showCheckStates() follows.
        item->setCheckState(Qt::Unchecked);
        m_attachments->addItem(item);
        if (m_mainFiles) {
            auto *row = new QListWidgetItem(m_unmarkedIcon, name);
            row->setData(urlRole, url);
            row->setFlags(Qt::ItemIsEnabled);
            m_mainFiles->addItem(row);
        }
    }
}

// Covers hidden rows too, so a file that the filter hides has the right box when it comes back.
void FileChooserSheet::showCheckStates()
{
    const QSet<QUrl> selection = m_inputs.selection.get();
    for (int row = 0; row < m_rowUrls.size(); ++row) {
        const Qt::CheckState state = selection.contains(m_rowUrls[row]) ? Qt::Checked : Qt::Unchecked;
        QListWidgetItem *item = m_attachments->item(row);
        if (item->checkState() != state)
            item->setCheckState(state);
    }
}

void FileChooserSheet::markMainFile()
{
    // The binding is dereferenced unchecked: render() calls this only when m_mainFiles exists,
    // which the constructor ties to the binding being present.
    const std::optional<QUrl> chosen = m_inputs.mainFile->get();
    // No chosen file and a chosen file that is not among the hits both give -1, which leaves no
    // row marked. A move from row 2 to row 5 repaints just those two rows.
    const int row = chosen ? int(m_rowUrls.indexOf(*chosen)) : -1;
    if (row == m_markedMainRow)
        return;
    if (m_markedMainRow >= 0)
        setMainFileMark(m_mainFiles->item(m_markedMainRow), false);
    if (row >= 0)
        setMainFileMark(m_mainFiles->item(row), true);
    m_markedMainRow = row;
}

void FileChooserSheet::setMainFileMark(QListWidgetItem *item, bool selected)
{
    item->setIcon(selected ? m_markedIcon : m_unmarkedIcon);
    // The icon says nothing to a screen reader, so the state is also given as text.
    item->setData(Qt::AccessibleDescriptionRole, selected ? QStringLiteral("selected") : QString());
}

void FileChooserSheet::applyFilter()
{
    const QString searchText = m_filter->text();
    // Counts the names, not the list's rows, which may include the extra one. With "Plan.md" and
    // "notes.txt", typing "PLAN" hides row 1; typing "xyz" hides both and adds the extra row at
    // index 2.
    const int rows = int(m_rowNames.size());
    bool anyShown = false;
    for (int row = 0; row < rows; ++row) {
        const bool shown = nameMatches(m_rowNames[row], searchText);
        anyShown = anyShown || shown;
        showRow(m_attachments, row, shown);
        if (m_mainFiles)
            showRow(m_mainFiles, row, shown);
    }
    showEmptyRow(m_attachments, rows, !anyShown);
    if (m_mainFiles)
        showEmptyRow(m_mainFiles, rows, !anyShown);
}

void FileChooserSheet::paintMainFileMarks()
{
    // The sheet's own palette: a change reaches the sheet before its lists.
    m_markedIcon = mainFileMark(true, palette());
    m_unmarkedIcon = mainFileMark(false, palette());
}

void FileChooserSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The marks are pictures in the palette's colours: a switch to dark or
    // light paints them again.
    if (event->type() != QEvent::PaletteChange || !m_mainFiles)
        return;
    paintMainFileMarks();
    // Items hold their own copies of the icons, so each hit row must be given the new one; the
    // bound stops before the extra row.
    for (int row = 0; row < m_rowUrls.size(); ++row)
        setMainFileMark(m_mainFiles->item(row), row == m_markedMainRow);
}

// A spontaneous show comes from the window system, such as a restore after minimising, and leaves
// the sheet where it is.
void FileChooserSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centred over the window, as a dialog is placed, a sheet this tall
    // covers the window's menu and tool bar: it hangs from the content's top.
    if (!event->spontaneous())
        hangFromWindowTop(this);
}

// Goes to QDialog::done() directly because reject() does nothing here. The result is Rejected even
// after Confirm, so only onConfirm and onCancel tell the two apart.
void FileChooserSheet::dismiss()
{
    QDialog::done(QDialog::Rejected);
}

// QDialog also routes a window close request through reject(), so closing from the title bar
// leaves the sheet open as well.
void FileChooserSheet::reject()
{
    // Escape is not Cancel here: only the presenter ends the sheet.
}

} // namespace doveraz
