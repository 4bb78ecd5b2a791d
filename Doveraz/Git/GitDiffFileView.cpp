#include "Doveraz/Git/GitDiffFileView.h"

#include "Doveraz/Git/DiffLineRow.h"
#include "Doveraz/Git/DiffRowChanges.h"
#include "Doveraz/Git/DiffRowsLayout.h"
#include "Doveraz/Git/GitError.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Git/UnifiedDiffParser.h"
#include "Platform/UI/SymbolIcon.h"

#include <QFontDatabase>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

constexpr int gutterTrailingPadding = 8;
constexpr int separatorOffset = 4;
// Past this many rows removed or added, a changed diff comes as a document of
// its own rather than as changes to the one shown: the changes are made on
// the GUI thread, a new document is built on the worker.
constexpr qsizetype maxRowsChangedInPlace = 1000;

} // namespace

namespace {

// A text document made on a worker: it has no layout and belongs to no
// thread until the GUI thread takes it, and one never shown is freed on a
// worker too (a 50,000-block document takes a while to free).
struct DocumentRelease
{
    void operator()(QTextDocument *document) const
    {
        if (document->thread() == QThread::currentThread())
            document->moveToThread(nullptr);
        QThreadPool::globalInstance()->start([document] { delete document; });
    }
};
using BuiltDocument = std::shared_ptr<QTextDocument>;

// The rows as blocks of a document of their own, the way the view shows
// them. Only text, formats and line counts: no text layout, widget, font
// metrics or paint device is touched, so it runs on any thread.
BuiltDocument buildDocument(const QList<DiffRow> &rows, const QPalette &palette, const QFont &font)
{
    BuiltDocument document(new QTextDocument, DocumentRelease());
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < rows.size(); ++i)
        DiffLineRow::append(cursor, rows[i], palette, i == 0);
    cursor.endEditBlock();
    // No wrapping, as the view sets it.
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    document->setDefaultTextOption(option);
    // Rows of one height, each laid out when the view first shows it: the
    // view takes the document without a pass over its blocks.
    document->setDocumentLayout(new DiffRowsLayout(document.get()));
    // Handed to the GUI thread, which takes it into the view.
    document->moveToThread(nullptr);
    return document;
}

} // namespace

struct GitDiffFileView::LoadResult
{
    QString diffText;
    std::optional<QString> error;
    // Parsed on the worker, unless the text is the one shown.
    bool parsed = false;
    QList<DiffRow> rows;
    // The rows shown when the load started and the changes from them to
    // rows, when few; otherwise the rows laid into a document of their own.
    QList<DiffRow> changesBase;
    std::optional<QList<DiffRowChanges::Run>> changes;
    BuiltDocument document;
    QPalette palette;
    QFont font;
};

namespace {

// The rows as blocks of a read-only text, with the line numbers in a gutter
// beside them that follows the scrolling. Its documents are laid out by
// DiffRowsLayout, which lays out only the rows on screen.
class DiffRowsView : public QTextEdit
{
public:
    DiffRowsView(const QList<DiffRow> *rows, int numberWidth, QWidget *parent)
        : QTextEdit(parent)
        , m_rows(rows)
        , m_numberWidth(numberWidth)
        , m_gutter(new Gutter(this))
    {
        setReadOnly(true);
        setLineWrapMode(QTextEdit::NoWrap);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(gutterWidth(), 0, 0, 0);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, m_gutter, [this](int) { m_gutter->update(); });
        connect(this, &QTextEdit::textChanged, m_gutter, [this] { m_gutter->update(); });
    }

    QWidget *gutter() const { return m_gutter; }

    // Shows the document: one of rows laid out by DiffRowsLayout. A wheel
    // step scrolls by rows, as in a plain text edit.
    void showDocument(QTextDocument *document)
    {
        setDocument(document);
        if (const DiffRowsLayout *layout = rowsLayout())
            verticalScrollBar()->setSingleStep(std::max(1, qRound(layout->rowHeight())));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        const QRect area = contentsRect();
        m_gutter->setGeometry(area.left(), area.top(), gutterWidth(), area.height());
    }

private:
    class Gutter : public QWidget
    {
    public:
        explicit Gutter(DiffRowsView *view)
            : QWidget(view)
            , m_view(view)
        {
            setObjectName(QStringLiteral("diffNumberGutter"));
        }

    protected:
        void paintEvent(QPaintEvent *event) override { m_view->paintGutter(this, event->rect()); }

    private:
        DiffRowsView *m_view;
    };

    int gutterWidth() const { return m_numberWidth + gutterTrailingPadding + separatorOffset + 1; }
    const DiffRowsLayout *rowsLayout() const { return qobject_cast<const DiffRowsLayout *>(document()->documentLayout()); }

    void paintGutter(QWidget *gutter, const QRect &area)
    {
        QPainter painter(gutter);
        const QColor secondary = DiffLineRow::secondaryColor(palette());
        painter.setPen(secondary);
        painter.setFont(font());
        // Rows are of one height: the rows beside the area follow from the
        // scroll position alone.
        if (const DiffRowsLayout *layout = rowsLayout()) {
            const qreal height = layout->rowHeight();
            const int scrolled = verticalScrollBar()->value();
            const qsizetype rows = std::min<qsizetype>(m_rows->size(), document()->blockCount());
            qsizetype index = std::max<qsizetype>(0, qsizetype(std::floor((scrolled + area.top()) / height)));
            for (qreal top = index * height - scrolled; index < rows && top <= area.bottom(); ++index, top += height) {
                const QRectF numberFrame(0, top, m_numberWidth, height);
                painter.drawText(numberFrame, Qt::AlignRight | Qt::AlignVCenter,
                                 DiffLineRow::numberText(m_rows->at(index)));
            }
        }
        QColor line = secondary;
        line.setAlphaF(0.2f);
        const int x = m_numberWidth + gutterTrailingPadding + separatorOffset;
        painter.fillRect(QRect(x, area.top(), 1, area.height()), line);
    }

    const QList<DiffRow> *m_rows;
    int m_numberWidth;
    Gutter *m_gutter;
};

} // namespace

GitDiffFileView::GitDiffFileView(GitStore *store, QUrl fileURL, bool includeStaged, double numberGutterWidth,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_fileURL(std::move(fileURL))
    , m_includeStaged(includeStaged)
    , m_numberGutterWidth(numberGutterWidth)
    , m_progress(new QProgressBar(this))
    , m_refreshButton(new QToolButton(this))
    , m_content(new QStackedWidget(this))
    , m_rowsView(new DiffRowsView(&m_rows, int(numberGutterWidth), m_content))
    , m_gutter(static_cast<DiffRowsView *>(m_rowsView)->gutter())
    , m_noChangesLabel(new QLabel(tr("No changes"), m_content))
    , m_errorLabel(new QLabel(m_content))
{
    setObjectName(QStringLiteral("gitDiffFileView"));

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("diffHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    headerLayout->setSpacing(8);
    auto *symbol = new QLabel(header);
    symbol->setPixmap(symbolIcon(QStringLiteral("doc.text.magnifyingglass")).pixmap(16, 16, QIcon::Disabled));
    auto *fileName = new QLabel(m_fileURL.fileName(), header);
    fileName->setObjectName(QStringLiteral("diffFileNameLabel"));
    fileName->setTextFormat(Qt::PlainText);
    QFont headline = fileName->font();
    headline.setWeight(QFont::DemiBold);
    fileName->setFont(headline);
    m_progress->setObjectName(QStringLiteral("diffLoadingIndicator"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumSize(48, 10);
    m_progress->hide();
    m_refreshButton->setObjectName(QStringLiteral("diffRefreshButton"));
    m_refreshButton->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setToolTip(tr("Refresh Diff"));
    headerLayout->addWidget(symbol);
    headerLayout->addWidget(fileName);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_progress);
    headerLayout->addWidget(m_refreshButton);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_rowsView->setObjectName(QStringLiteral("diffRowsView"));
    m_rowsView->setFont(monospaced);
    m_gutter->setFont(monospaced);

    QPalette secondary = m_noChangesLabel->palette();
    secondary.setColor(QPalette::WindowText, DiffLineRow::secondaryColor(palette()));
    m_noChangesLabel->setObjectName(QStringLiteral("diffNoChangesLabel"));
    m_noChangesLabel->setAlignment(Qt::AlignCenter);
    m_noChangesLabel->setPalette(secondary);
    m_noChangesLabel->setFont(monospaced);

    auto *errorPage = new QWidget(m_content);
    errorPage->setObjectName(QStringLiteral("diffErrorPage"));
    auto *errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setSpacing(8);
    errorLayout->addStretch(1);
    auto *warning = new QLabel(errorPage);
    warning->setAlignment(Qt::AlignCenter);
    warning->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle")).pixmap(24, 24));
    errorLayout->addWidget(warning);
    m_errorLabel->setParent(errorPage);
    m_errorLabel->setObjectName(QStringLiteral("diffErrorLabel"));
    m_errorLabel->setTextFormat(Qt::PlainText); // git's own words
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setPalette(secondary);
    errorLayout->addWidget(m_errorLabel);
    errorLayout->addStretch(1);

    m_content->addWidget(m_noChangesLabel);
    m_content->addWidget(m_rowsView);
    m_content->addWidget(errorPage);
    m_content->setCurrentWidget(m_noChangesLabel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(divider);
    layout->addWidget(m_content, 1);

    connect(m_refreshButton, &QToolButton::clicked, this, [this] { reloadRows(true); });
    if (m_store)
        connect(m_store, &GitStore::statusChanged, this, &GitDiffFileView::loadDiff);
}

GitDiffFileView::~GitDiffFileView()
{
    // The view lets go of the document before the document goes.
    m_rowsView->setDocument(nullptr);
}

void GitDiffFileView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        loadDiff();
    }
}

std::optional<QString> GitDiffFileView::relativePath(const QUrl &root, const QUrl &file)
{
    QString rootPath = root.toLocalFile();
    const QString filePath = file.toLocalFile();
    if (rootPath.isEmpty() || filePath.isEmpty())
        return std::nullopt;
    if (!rootPath.endsWith(u'/'))
        rootPath += u'/';
    if (!filePath.startsWith(rootPath) || filePath.size() == rootPath.size())
        return std::nullopt;
    return filePath.mid(rootPath.size());
}

void GitDiffFileView::reloadRows(bool force)
{
    if (loading() && !force)
        return;
    ++m_runningLoads;
    const quint64 generation = ++m_loadGeneration;
    m_errorMessage.reset();
    m_progress->show();

    const std::optional<QString> path =
        m_store ? relativePath(m_store->rootURL(), m_fileURL) : std::nullopt;
    if (!path) {
        // Outside the repository's folder: nothing to ask git.
        QMetaObject::invokeMethod(this, [this, generation] { finishLoad(generation, {}); }, Qt::QueuedConnection);
        return;
    }
    const GitCLIService service = m_store->service();
    const bool includeStaged = m_includeStaged;
    const QPalette palette = m_rowsView->palette();
    const QFont font = m_rowsView->font();
    const std::optional<ShownDiff> shown = m_shownDiff;
    // A changed diff is shown as changes to the document on screen where it
    // can be: the rows shown are what the worker compares the new ones with.
    const QList<DiffRow> changesBase = canChangeShownRows() ? m_rows : QList<DiffRow>();
    auto *watcher = new QFutureWatcher<LoadResult>(this);
    connect(watcher, &QFutureWatcher<LoadResult>::finished, this, [this, watcher, generation] {
        // Taken out of the future, so that nothing of it is left for the
        // GUI thread to free with the watcher.
        LoadResult result = watcher->future().takeResult();
        watcher->deleteLater();
        finishLoad(generation, std::move(result));
    });
    // A diff of tens of thousands of lines takes a while to parse, to compare
    // and to lay into blocks: the worker does all three, and the GUI thread
    // only shows them. The diff shown before is neither parsed nor compared.
    watcher->setFuture(QtConcurrent::run([service, path = *path, includeStaged, palette, font, shown, changesBase] {
        LoadResult result;
        result.palette = palette;
        result.font = font;
        try {
            result.diffText = service.diff(path, includeStaged);
        } catch (const GitError &error) {
            result.error = error.message();
            return result;
        } catch (const std::exception &error) {
            result.error = QString::fromUtf8(error.what());
            return result;
        }
        if (shown && !shown->error && shown->text == result.diffText)
            return result;
        result.rows = UnifiedDiffParser::parse(result.diffText);
        result.parsed = true;
        if (result.rows.isEmpty())
            return result;
        if (!changesBase.isEmpty()) {
            result.changes = DiffRowChanges::between(changesBase, result.rows, maxRowsChangedInPlace);
            // Every row replaced leaves nothing to keep.
            const bool replacesAll = result.changes && result.changes->size() == 1
                && result.changes->first().oldCount == changesBase.size();
            if (result.changes && !replacesAll)
                result.changesBase = changesBase;
            else
                result.changes.reset();
        }
        if (!result.changes)
            result.document = buildDocument(result.rows, palette, font);
        return result;
    }));
}

bool GitDiffFileView::canChangeShownRows() const
{
    return m_shownDocument && !m_rows.isEmpty() && m_content->currentWidget() == m_rowsView
        && m_rowsView->document() == m_shownDocument.get() && m_documentPalette == m_rowsView->palette()
        && m_documentFont == m_rowsView->font();
}

void GitDiffFileView::finishLoad(quint64 generation, LoadResult result)
{
    if (m_runningLoads > 0)
        --m_runningLoads;
    m_progress->setVisible(loading());
    // A load that ends after a newer one started holds an older diff: not shown.
    if (generation != m_loadGeneration) {
        emit rowsLoaded();
        return;
    }
    // The store publishes every 15 seconds whether or not anything changed:
    // the same diff as shown keeps its rows, its scroll position and selection.
    if (m_shownDiff && m_shownDiff->text == result.diffText && m_shownDiff->error == result.error) {
        m_errorMessage = result.error;
        emit rowsLoaded();
        return;
    }
    if (!result.parsed && !result.error)
        result.rows = UnifiedDiffParser::parse(result.diffText); // shown as a load started, but not now
    std::optional<ShownDiff> shownBefore = std::exchange(m_shownDiff, ShownDiff{result.diffText, result.error});
    QList<DiffRow> rowsBefore = std::exchange(m_rows, std::move(result.rows));
    m_errorMessage = std::move(result.error);
    // The changes are from the rows shown now, into the document shown now.
    const bool changeInPlace = result.changes && result.changesBase.constData() == rowsBefore.constData()
        && result.changesBase.size() == rowsBefore.size() && canChangeShownRowsTo(result);
    result.changesBase = {};
    render(changeInPlace ? std::move(result.changes) : std::nullopt, std::move(result.document), result.palette,
           result.font);
    // Tens of thousands of rows and their text take a while to free: a
    // worker lets go of them.
    QThreadPool::globalInstance()->start([rows = std::move(rowsBefore), shown = std::move(shownBefore)]() mutable {
        rows = {};
        shown.reset();
    });
    emit rowsLoaded();
}

bool GitDiffFileView::canChangeShownRowsTo(const LoadResult &result) const
{
    return m_shownDocument && m_content->currentWidget() == m_rowsView
        && m_rowsView->document() == m_shownDocument.get() && m_documentPalette == result.palette
        && m_documentFont == result.font;
}

void GitDiffFileView::render(std::optional<QList<DiffRowChanges::Run>> changes, BuiltDocument document,
                             const QPalette &palette, const QFont &font)
{
    if (m_errorMessage) {
        m_errorLabel->setText(tr("Git could not show the diff: %1").arg(*m_errorMessage));
        m_content->setCurrentIndex(2);
        return;
    }
    if (m_rows.isEmpty()) {
        m_content->setCurrentWidget(m_noChangesLabel);
        return;
    }
    // A changed diff of the same file keeps the reader's place: the scroll
    // position and the selection stay where they were, as far as the new
    // rows reach.
    const bool wasShown = m_content->currentWidget() == m_rowsView;
    const int vertical = m_rowsView->verticalScrollBar()->value();
    const int horizontal = m_rowsView->horizontalScrollBar()->value();
    const QTextCursor selection = m_rowsView->textCursor();
    const int anchor = selection.anchor();
    const int position = selection.position();

    if (changes) {
        changeShownRows(*changes);
    } else {
        // The document was built on the worker; here the view only takes it.
        if (!document)
            document = buildDocument(m_rows, palette, font);
        document->moveToThread(thread());
        static_cast<DiffRowsView *>(m_rowsView)->showDocument(document.get());
        // The document shown before goes to a worker to be freed.
        m_shownDocument = std::move(document);
        m_documentPalette = palette;
        m_documentFont = font;
    }
    m_content->setCurrentWidget(m_rowsView);
    if (wasShown) {
        const int end = m_rowsView->document()->characterCount() - 1;
        QTextCursor kept(m_rowsView->document());
        kept.setPosition(std::clamp(anchor, 0, end));
        kept.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
        // Setting the cursor scrolls to it, and the scroll position put back
        // after it scrolls back. With the viewport's updates off the view only
        // notes its top row each time, rather than laying out the rows between
        // the two places to scroll the picture; it repaints once at the end.
        QWidget *viewport = m_rowsView->viewport();
        const bool updates = viewport->updatesEnabled();
        viewport->setUpdatesEnabled(false);
        m_rowsView->setTextCursor(kept);
        m_rowsView->verticalScrollBar()->setValue(vertical);
        m_rowsView->horizontalScrollBar()->setValue(horizontal);
        viewport->setUpdatesEnabled(updates);
    } else {
        m_rowsView->moveCursor(QTextCursor::Start);
    }
    m_gutter->update();
}

// The shown document made to show m_rows by replacing only the runs of rows
// that changed, from the last run up, so that the blocks before a run keep
// their numbers. Each run is an edit of its own: the view lays out again only
// the blocks it touched, where one edit over all runs would have it lay out
// every block between the first run and the last.
void GitDiffFileView::changeShownRows(const QList<DiffRowChanges::Run> &runs)
{
    QTextDocument *document = m_shownDocument.get();
    const QPalette &palette = m_documentPalette;
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        const qsizetype newEnd = run->newStart + run->newCount;
        const qsizetype oldEnd = run->oldStart + run->oldCount;
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        if (oldEnd < document->blockCount()) {
            // The run's rows go in before the row after it, which stays.
            cursor.setPosition(document->findBlockByNumber(int(run->oldStart)).position());
            cursor.setPosition(document->findBlockByNumber(int(oldEnd)).position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            for (qsizetype i = run->newStart; i < newEnd; ++i) {
                DiffLineRow::append(cursor, m_rows.at(i), palette, true);
                cursor.insertBlock();
            }
            cursor.setBlockFormat(DiffLineRow::blockFormat(m_rows.at(newEnd).kind, palette));
        } else {
            // The run reaches the end: its rows follow the row before it,
            // which stays (a run of every row is a new document instead).
            const QTextBlock before = document->findBlockByNumber(int(run->oldStart) - 1);
            cursor.setPosition(before.position() + before.length() - 1);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(DiffLineRow::blockFormat(m_rows.at(run->newStart - 1).kind, palette));
            for (qsizetype i = run->newStart; i < newEnd; ++i)
                DiffLineRow::append(cursor, m_rows.at(i), palette, false);
        }
        cursor.endEditBlock();
    }
}

} // namespace doveraz
