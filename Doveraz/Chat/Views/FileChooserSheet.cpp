/*
 * Shows a window-modal sheet that lists file hits, narrows them by file name, and lets the user
 * tick attachments and, if a main file is asked for, pick one. The choices live behind the
 * accessors in m_inputs, not in the widgets: a click writes through set(), and render() rebuilds
 * the rows from get(). Confirm and Cancel only run their callbacks and leave the sheet open;
 * dismiss() is what ends it.
 */
#include "Doveraz/Chat/Views/FileChooserSheet.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace doveraz {

namespace {

// Item data slot for a row's URL. The "no matching files" row leaves it unset, so the click and
// tick handlers know that row by its empty URL.
constexpr int urlRole = Qt::UserRole + 1;

QString fileName(const QUrl &url)
{
    return lastPathComponent(url.path());
}

QLabel *sectionHeader(const QString &text, QWidget *parent, bool shaded)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::subheadline, parent->font(), QFont::DemiBold));
    if (shaded) {
        label->setContentsMargins(12, 6, 12, 6);
        label->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 10); color: palette(placeholder-text);"));
    }
    return label;
}

// The list owns the item and deletes it on clear(). Enabled is its only flag, so the row can be
// neither ticked nor selected.
void addEmptyRow(QListWidget *list)
{
    auto *item = new QListWidgetItem(QStringLiteral("No matching files found."), list);
    QFont italic = list->font();
    italic.setItalic(true);
    item->setFont(italic);
    item->setFlags(Qt::ItemIsEnabled);
    item->setForeground(list->palette().color(QPalette::PlaceholderText));
}

} // namespace

// Whether a main file is asked for is decided once, here: without one m_mainFiles is never
// created, which is why render() tests it.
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
        upperColumn->addWidget(sectionHeader(QStringLiteral("Main File"), upper, true));
        m_mainFiles = new QListWidget(upper);
        m_mainFiles->setObjectName(QStringLiteral("mainFileList"));
        m_mainFiles->setUniformItemSizes(true);
        upperColumn->addWidget(m_mainFiles);
        auto *lower = new QWidget(split);
        auto *lowerColumn = new QVBoxLayout(lower);
        lowerColumn->setContentsMargins(0, 0, 0, 0);
        lowerColumn->setSpacing(0);
        lowerColumn->addWidget(sectionHeader(QStringLiteral("Attachments"), lower, true));
        m_attachments->setParent(lower);
        lowerColumn->addWidget(m_attachments);
        split->setStretchFactor(0, 2);
        split->setStretchFactor(1, 3);
        layout->addWidget(split, 1);
        connect(m_mainFiles, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            const QUrl url = item->data(urlRole).toUrl();
            if (url.isEmpty() || !m_inputs.mainFile)
                return;
            m_inputs.mainFile->set(url);
            // Moves the filled circle from the old row to the new one. The rebuild deletes item,
            // so it must not be used after this.
            render();
        });
    } else {
        layout->addWidget(sectionHeader(QStringLiteral("Attachments"), this, false));
        layout->addWidget(m_attachments, 1);
    }
    layout->addWidget(horizontalDivider(this));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take Enter
    // away from Confirm.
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
    connect(m_filter, &QLineEdit::textChanged, this, &FileChooserSheet::render);
    connect(m_attachments, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const QUrl url = item->data(urlRole).toUrl();
        // Filling the list emits itemChanged too. A new row still counts as unchecked when its URL
        // is set, so without the flag a rebuild would remove selected files from the selection.
        if (m_rendering || url.isEmpty())
            return;
        // Changes one URL in the whole current set, so files hidden by the filter stay selected:
        // with a and b selected and only b visible, unticking b leaves a.
        QSet<QUrl> selection = m_inputs.selection.get();
        if (item->checkState() == Qt::Checked)
            selection.insert(url);
        else
            selection.remove(url);
        m_inputs.selection.set(selection);
    });
    // Comes last because it reads m_filter and fills the lists made above.
    render();
}

// Keeps the first hit for each URL, in the given order, and matches only the name, ignoring case.
// Hits a/x.txt, b/x.txt, a/x.txt with the search "X" give the first two: equal names in different
// folders are separate files.
QList<FileChooserSheet::Hit> FileChooserSheet::visibleHits(const QList<Hit> &hits, const QString &searchText)
{
    QList<Hit> visible;
    QSet<QUrl> seen;
    for (const Hit &hit : hits) {
        if (seen.contains(hit.url))
            continue;
        seen.insert(hit.url);
        if (searchText.isEmpty() || fileName(hit.url).contains(searchText, Qt::CaseInsensitive))
            visible.append(hit);
    }
    return visible;
}

// Both lists are filled from one filtered result, so they show the same files. The flag spans both
// fills, and their early returns come back here, where it is cleared.
void FileChooserSheet::render()
{
    const QList<Hit> visible = visibleHits(m_inputs.hits.get(), m_filter->text());
    m_rendering = true;
    fillAttachments(visible);
    if (m_mainFiles)
        fillMainFiles(visible);
    m_rendering = false;
}

void FileChooserSheet::fillAttachments(const QList<Hit> &visible)
{
    m_attachments->clear();
    if (visible.isEmpty()) {
        addEmptyRow(m_attachments);
        return;
    }
    const QSet<QUrl> selection = m_inputs.selection.get();
    for (const Hit &hit : visible) {
        auto *item = new QListWidgetItem(fileName(hit.url), m_attachments);
        item->setData(urlRole, hit.url);
        item->setToolTip(plainToolTip(hit.url.toDisplayString(QUrl::PreferLocalFile)));
        // Not selectable: the tick is the only state a row shows.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(selection.contains(hit.url) ? Qt::Checked : Qt::Unchecked);
    }
}

// Call only when m_mainFiles exists; that implies m_inputs.mainFile has a value, which is
// dereferenced below unchecked.
void FileChooserSheet::fillMainFiles(const QList<Hit> &visible)
{
    m_mainFiles->clear();
    if (visible.isEmpty()) {
        addEmptyRow(m_mainFiles);
        return;
    }
    const std::optional<QUrl> chosen = m_inputs.mainFile->get();
    for (const Hit &hit : visible) {
        // With nothing chosen every circle is open. A chosen file that the filter hides stays
        // chosen but has no row to show it.
        const bool selected = chosen && *chosen == hit.url;
        auto *item = new QListWidgetItem(symbolIcon(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle")),
                                         fileName(hit.url), m_mainFiles);
        item->setData(urlRole, hit.url);
        // The icon alone tells a screen reader nothing, so the state is also given as text.
        item->setData(Qt::AccessibleDescriptionRole, selected ? QStringLiteral("selected") : QString());
        item->setFlags(Qt::ItemIsEnabled);
    }
}

// Calls done() directly because reject() does nothing here. The result code is Rejected even after
// Confirm, so it does not tell which button was used.
void FileChooserSheet::dismiss()
{
    QDialog::done(QDialog::Rejected);
}

// QDialog sends the window's close button through here as well, so that leaves the sheet open too.
void FileChooserSheet::reject()
{
    // Escape is not Cancel here: only the presenter ends the sheet.
}

} // namespace doveraz
