#include "Doveraz/Chat/Views/FancyTextRenderingView.h"

#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/Chat/Views/MarkdownViewCache.h"
#include "Doveraz/Editor/DynamicColor.h"
#include "Platform/UI/Clipboard.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/SymbolIcon.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace doveraz {

namespace {

constexpr int placeholderLines = 3;
constexpr int fullModePadding = 16;
constexpr qreal quoteBarRadius = 6;

// The rendered text: read-only, loads no resource, opens no link by itself,
// and draws the bars of block quotes, which QTextDocument has no format for.
class MarkdownTextBrowser : public QTextBrowser
{
public:
    MarkdownTextBrowser(bool isEmbedded, QWidget *parent)
        : QTextBrowser(parent)
        , m_isEmbedded(isEmbedded)
    {
        setObjectName(QStringLiteral("markdownText"));
        setReadOnly(true);
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setUndoRedoEnabled(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        setContextMenuPolicy(Qt::NoContextMenu);
        // Lines break between words, and inside a word only where the word
        // alone is wider than the line (a long ticket title, a path), as
        // the platform's text does. Code keeps its lines (they do not
        // break) and scrolls sideways.
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { FancyTextRenderingView::openClickedLink(url); });
        if (isEmbedded) {
            // Focused by a click (to copy a selection), never by Tab: a
            // transcript would put a stop on every message, most of them
            // scrolled away.
            setFocusPolicy(Qt::ClickFocus);
            setLineWrapMode(QTextEdit::FixedPixelWidth);
            setFrameShape(QFrame::NoFrame);
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            viewport()->setAutoFillBackground(false);
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
        } else {
            setFrameShape(QFrame::NoFrame);
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
    }

    // Nothing in a model's text is fetched: not images, not style sheets.
    QVariant loadResource(int, const QUrl &) override { return {}; }

    // Shows document, embedded: laid out at the width it may take at most
    // (availableWidth, unknown when negative), where it is measured, and then
    // at the width it will show at, once each.
    void showText(QTextDocument *document, int availableWidth)
    {
        forgetMeasures();
        if (m_isEmbedded) {
            const int wrap = availableWidth >= 0 ? std::max(1, availableWidth) : std::max(1, viewport()->width());
            if (wrap != lineWrapColumnOrWidth())
                setLineWrapColumnOrWidth(wrap);
        }
        setDocument(document);
        connect(document, &QTextDocument::contentsChanged, this, &MarkdownTextBrowser::forgetMeasures);
        if (m_isEmbedded && availableWidth >= 0)
            setWrapWidth(hugWidth(availableWidth));
    }

    // Embedded: lays the text out at width, unless it is already.
    void setWrapWidth(int width)
    {
        width = std::max(1, width);
        if (width != lineWrapColumnOrWidth() || document()->textWidth() != width)
            setLineWrapColumnOrWidth(width);
    }

    // Embedded: the width the text takes when it may be availableWidth
    // wide, hugging it and wrapping beyond.
    int hugWidth(int availableWidth) const
    {
        const int width = std::max(1, availableWidth);
        if (!m_naturalWidths.contains(width))
            measure(document(), width);
        return std::clamp(m_naturalWidths.value(width), 0, std::max(0, availableWidth));
    }

    bool hasHeightForWidth() const override { return m_isEmbedded; }

    int heightForWidth(int width) const override
    {
        width = std::max(1, width);
        if (!m_heights.contains(width))
            measure(document(), width);
        return m_heights.value(width);
    }

    QSize sizeHint() const override
    {
        if (!m_isEmbedded)
            return QTextBrowser::sizeHint();
        const int width = std::max(minimumWidth(), 1);
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override
    {
        return m_isEmbedded ? QSize(minimumWidth(), 0) : QTextBrowser::minimumSizeHint();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QTextBrowser::paintEvent(event);
        paintBarsAndRules();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        // Embedded, the text wraps at a width set here rather than at the
        // viewport's: a size that keeps its width (a browser shown at the
        // width it was laid out at) lays nothing out again.
        if (m_isEmbedded && viewport()->width() != lineWrapColumnOrWidth())
            setLineWrapColumnOrWidth(std::max(1, viewport()->width()));
        QTextBrowser::resizeEvent(event);
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            forgetMeasures();
        QTextBrowser::changeEvent(event);
    }

private:
    // Lays document out at width for its height and natural width there,
    // then, if it is the one shown, again at the width it shows at: a text
    // left at another width would draw and scroll as if it had it. Every
    // layout of a text costs what its length does, so each width is measured once.
    void measure(QTextDocument *document, int width) const
    {
        const qreal shown = document->textWidth();
        if (shown != width)
            document->setTextWidth(width);
        m_heights.insert(width, int(std::ceil(document->size().height())));
        m_naturalWidths.insert(width, int(std::ceil(document->idealWidth())) + 1);
        if (document == this->document() && shown > 0 && shown != width)
            document->setTextWidth(shown);
    }

    void forgetMeasures()
    {
        m_heights.clear();
        m_naturalWidths.clear();
    }

    void paintBarsAndRules()
    {
        QTextDocument *doc = document();
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const bool dark = DynamicColor::isDark(palette());
        const QColor color = MarkdownDocumentBuilder::color(MarkdownDocumentBuilder::ColorRole::border).resolved(dark);
        const qreal top = verticalScrollBar()->value();
        const qreal bottom = top + viewport()->height();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat format = block.blockFormat();
            const int depth = format.intProperty(MarkdownDocumentBuilder::quoteDepthProperty);
            QRectF rect = doc->documentLayout()->blockBoundingRect(block);
            if (rect.bottom() < top || rect.top() > bottom)
                continue;
            if (format.hasProperty(MarkdownDocumentBuilder::ruleRoleProperty) && block.layout()) {
                // Across the text column, where the block's (fixed-height) line starts.
                const auto role = MarkdownDocumentBuilder::ColorRole(format.intProperty(MarkdownDocumentBuilder::ruleRoleProperty));
                const qreal left = doc->documentMargin() + format.leftMargin();
                const qreal right = doc->textWidth() - doc->documentMargin() - format.rightMargin();
                const qreal y = block.layout()->position().y();
                painter.fillRect(QRectF(left, y, right - left, format.doubleProperty(MarkdownDocumentBuilder::ruleThicknessProperty)),
                                 MarkdownDocumentBuilder::color(role).resolved(dark));
            }
            if (depth <= 0)
                continue;
            // The bar runs through the space below the block, so one quote's
            // paragraphs share one unbroken bar.
            const QTextBlock next = block.next();
            if (next.isValid() && next.blockFormat().intProperty(MarkdownDocumentBuilder::quoteDepthProperty) > 0)
                rect.setBottom(doc->documentLayout()->blockBoundingRect(next).top());
            const qreal bar = format.doubleProperty(MarkdownDocumentBuilder::quoteBarWidthProperty);
            const qreal level = format.doubleProperty(MarkdownDocumentBuilder::quoteLevelWidthProperty);
            const qreal radius = std::min(quoteBarRadius, bar / 2);
            for (int d = 0; d < depth; ++d) {
                QPainterPath path;
                path.addRoundedRect(QRectF(doc->documentMargin() + d * level, rect.top(), bar, rect.height()), radius, radius);
                painter.fillPath(path, color);
            }
        }
    }

    const bool m_isEmbedded;
    // Measures by width, until the text or its font changes.
    mutable QHash<int, int> m_heights;
    mutable QHash<int, int> m_naturalWidths;
};

// Stands in for a text until it is built: as tall as the text's first lines
// (at most three), drawing only a small spinner at its leading edge.
//
// A transcript opening makes a screen of these at once, and every layout
// pass asks each for its height at several widths; laying the sample out
// costs what shaping its text does, so it is shaped once, unwrapped, for
// its natural width and height, which hold at every width the sample fits
// in, and measured again only for a narrower width, once per width.
class MarkdownPlaceholder : public QWidget
{
public:
    MarkdownPlaceholder(const QString &markdown, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("markdownPlaceholder"));
        // Only the first lines can show; measuring a long text whole would
        // cost what the placeholder is there to spare.
        const QStringList lines = markdown.left(2000).split(QLatin1Char('\n'));
        m_sample = lines.mid(0, placeholderLines).join(QLatin1Char('\n'));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        if (!markdown.isEmpty()) {
            auto *spinner = new ProgressSpinner(fontMetrics().height(), this);
            auto *fade = new QGraphicsOpacityEffect(spinner);
            fade->setOpacity(0.5);
            spinner->setGraphicsEffect(fade);
            // Half size, centred where the full-size spinner would be: on
            // the first line (a sample that is not empty has one).
            const int side = fontMetrics().height() / 2;
            spinner->setFixedSize(side, side);
            spinner->move(0, (fontMetrics().lineSpacing() - side) / 2);
        }
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        if (m_sample.isEmpty())
            return 0;
        width = std::max(1, width);
        if (width >= naturalWidth())
            return m_unwrappedHeight;
        if (const auto measured = m_heights.constFind(width); measured != m_heights.cend())
            return *measured;
        return *m_heights.insert(width, wrappedHeight(width));
    }

    QSize sizeHint() const override
    {
        const int width = std::max(minimumWidth(), 1);
        return {width, heightForWidth(width)};
    }

    // The width the sample would take unwrapped.
    int naturalWidth() const
    {
        if (m_naturalWidth < 0) {
            int widest = 0;
            for (const QString &line : m_sample.split(QLatin1Char('\n')))
                widest = std::max(widest, fontMetrics().horizontalAdvance(line));
            m_naturalWidth = widest + 1;
            // Laid out without a limit: the glyphs' own advances may add up
            // to a little more than the rounded ones above.
            m_unwrappedHeight = wrappedHeight(QWIDGETSIZE_MAX);
        }
        return m_naturalWidth;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_naturalWidth = -1;
            m_heights.clear();
        }
        QWidget::changeEvent(event);
    }

private:
    int wrappedHeight(int width) const
    {
        const QFontMetrics metrics = fontMetrics();
        const int wrapped = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, m_sample).height();
        return std::min(wrapped, placeholderLines * metrics.lineSpacing());
    }

    QString m_sample;
    // Measured when first asked for, until the font changes.
    mutable int m_naturalWidth = -1;
    mutable int m_unwrappedHeight = 0;
    mutable QHash<int, int> m_heights;
};

} // namespace

FancyTextRenderingView::FancyTextRenderingView(const QString &markdown, bool isEmbedded,
                                               CreateTicketAction onCreateTicket, QWidget *parent)
    : QWidget(parent)
    , m_markdown(markdown)
    , m_isEmbedded(isEmbedded)
    , m_onCreateTicket(std::move(onCreateTicket))
{
    setObjectName(QStringLiteral("fancyTextRenderingView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!isEmbedded) {
        auto *header = new QWidget(this);
        header->setObjectName(QStringLiteral("fancyTextHeader"));
        header->setAutoFillBackground(true);
        header->setBackgroundRole(QPalette::Window);
        auto *row = new QHBoxLayout(header);
        row->setContentsMargins(fullModePadding, fullModePadding / 2, fullModePadding, fullModePadding / 2);
        row->setSpacing(16);
        row->addStretch(1);
        const auto addButton = [&](const QString &name, const QString &symbol, int size, const QString &tip) {
            auto *button = new QToolButton(header);
            button->setObjectName(name);
            button->setAutoRaise(true);
            button->setIcon(symbolIcon(symbol));
            button->setIconSize(QSize(size, size));
            button->setToolTip(tip);
            button->setCursor(Qt::PointingHandCursor);
            row->addWidget(button);
            return button;
        };
        if (m_onCreateTicket) {
            QToolButton *create = addButton(QStringLiteral("createTicketButton"), QStringLiteral("square.and.pencil"), 16,
                                            tr("Create Ticket from this text"));
            connect(create, &QToolButton::clicked, this, [this] {
                const CreateTicketAction action = m_onCreateTicket;
                const QString text = m_markdown;
                const QPointer<FancyTextRenderingView> view(this);
                action(text);
                if (view) // the action may have closed the window already
                    view->dismiss();
            });
        }
        QToolButton *copy =
            addButton(QStringLiteral("copyButton"), QStringLiteral("doc.on.doc"), 16, tr("Copy to Clipboard"));
        connect(copy, &QToolButton::clicked, this, [this] { copyToClipboard(m_markdown); });
        QToolButton *close = addButton(QStringLiteral("closeButton"), QStringLiteral("xmark.circle.fill"), 20, tr("Close"));
        connect(close, &QToolButton::clicked, this, &FancyTextRenderingView::dismiss);
        layout->addWidget(header);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setForegroundRole(QPalette::Mid);
        layout->addWidget(divider);
    }
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    layout->addLayout(m_bodyLayout, 1);
    refresh();
}

bool FancyTextRenderingView::openClickedLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}

void FancyTextRenderingView::refresh()
{
    if (const auto cached = MarkdownViewCache::shared().find(m_markdown))
        showDocument(cached);
    else if (m_constructed)
        showDocument(m_constructed);
    else
        showPlaceholder();
}

void FancyTextRenderingView::showPlaceholder()
{
    auto *placeholder = new MarkdownPlaceholder(m_markdown, this);
    if (!m_isEmbedded)
        placeholder->setContentsMargins(fullModePadding, fullModePadding, fullModePadding, fullModePadding);
    m_placeholder = placeholder;
    m_bodyLayout->addWidget(placeholder, 0, Qt::AlignTop);
    if (!m_isEmbedded)
        m_bodyLayout->addStretch(1);
    updateHugWidth();
    // Every placeholder asks for its own build, after the current layout
    // pass, in the queue of the window it is in.
    MarkdownBuildQueue::of(this).enqueue(this, [this] { construct(); });
}

void FancyTextRenderingView::construct()
{
    workCounts::add(CountedWork::fancyTextBuilds);
    std::shared_ptr<const QTextDocument> document = MarkdownDocumentBuilder::build(m_markdown, QApplication::font(), false);
    MarkdownViewCache::shared().insert(m_markdown, document);
    m_constructed = std::move(document);
    refresh();
}

void FancyTextRenderingView::showDocument(const std::shared_ptr<const QTextDocument> &document)
{
    if (m_placeholder) {
        while (QLayoutItem *item = m_bodyLayout->takeAt(0))
            delete item;
        delete m_placeholder;
        m_placeholder = nullptr;
    }
    if (!m_browser) {
        m_browser = new MarkdownTextBrowser(m_isEmbedded, this);
        m_bodyLayout->addWidget(m_browser, 1);
    }
    QTextDocument *copy = document->clone(m_browser);
    copy->setUndoRedoEnabled(false);
    copy->setDocumentMargin(m_isEmbedded ? 0 : fullModePadding);
    MarkdownDocumentBuilder::keepShapedLines(copy);
    m_shownDark = isDark();
    // The cached document is coloured for the light appearance on the window.
    if (m_shownDark || m_surface != MarkdownDocumentBuilder::Surface::window)
        MarkdownDocumentBuilder::resolveColors(copy, m_shownDark, m_surface);
    // The editor deletes a document it made itself; one of ours goes here.
    QTextDocument *previous = m_browser->document();
    const bool ownedHere = previous && previous->parent() == m_browser;
    static_cast<MarkdownTextBrowser *>(m_browser)->showText(copy, m_availableWidth);
    if (ownedHere)
        previous->deleteLater();
    updateHugWidth();
    updateGeometry();
    emit rendered();
}

void FancyTextRenderingView::setAvailableWidth(int width)
{
    // Measuring lays the whole text out twice: only for a new width.
    if (width == m_availableWidth)
        return;
    m_availableWidth = width;
    updateHugWidth();
}

void FancyTextRenderingView::setSurface(MarkdownDocumentBuilder::Surface surface)
{
    if (surface == m_surface)
        return;
    m_surface = surface;
    if (m_browser) {
        MarkdownDocumentBuilder::resolveColors(m_browser->document(), m_shownDark, m_surface);
        m_browser->viewport()->update();
    }
}

void FancyTextRenderingView::updateHugWidth()
{
    if (!m_isEmbedded || m_availableWidth < 0)
        return;
    int natural = 0;
    QWidget *shown = nullptr;
    if (auto *browser = static_cast<MarkdownTextBrowser *>(m_browser)) {
        natural = browser->hugWidth(m_availableWidth);
        shown = browser;
    } else if (auto *placeholder = static_cast<MarkdownPlaceholder *>(m_placeholder)) {
        natural = placeholder->naturalWidth();
        shown = placeholder;
    }
    if (shown)
        shown->setMinimumWidth(std::clamp(natural, 0, std::max(0, m_availableWidth)));
}

void FancyTextRenderingView::dismiss()
{
    QWidget *presenter = window();
    if (auto *dialog = qobject_cast<QDialog *>(presenter))
        dialog->reject();
    else if (presenter)
        presenter->close();
}

bool FancyTextRenderingView::isDark() const
{
    return DynamicColor::isDark(palette());
}

void FancyTextRenderingView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_browser && isDark() != m_shownDark) {
        m_shownDark = isDark();
        MarkdownDocumentBuilder::resolveColors(m_browser->document(), m_shownDark, m_surface);
        m_browser->viewport()->update();
    }
}

} // namespace doveraz
