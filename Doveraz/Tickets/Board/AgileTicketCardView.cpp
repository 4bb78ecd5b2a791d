#include "Doveraz/Tickets/Board/AgileTicketCardView.h"

#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/Board/ErrorTagChip.h"
#include "Doveraz/Tickets/Board/PersonPill.h"
#include "Doveraz/Tickets/Board/ProcessingChip.h"
#include "Doveraz/Tickets/Board/RelativeDateClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/ClampedLabel.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/ErrorLogDetailView.h"
#include "Platform/UI/FileChip.h"
#include "Platform/UI/FlowLayout.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace doveraz {

namespace {

QList<QUrl> byFileName(QList<QUrl> files)
{
    std::stable_sort(files.begin(), files.end(), [](const QUrl &a, const QUrl &b) {
        return lastPathComponent(a.path()) < lastPathComponent(b.path());
    });
    return files;
}

// Plain text on one line at its own width (cut only where it is given less:
// the card's rows give it all it asks for, or a line to itself).
QLabel *plainLabel(const QString &text, QWidget *parent, TextStyle style, QFont::Weight weight = QFont::Normal)
{
    auto *label = new ElidedLabel(text, Qt::ElideRight, parent);
    label->setFont(textStyleFont(style, parent->font(), weight));
    return label;
}

// The title and its chips: the title (the first item) is given its natural
// width first, less what the chips need to be read (an error chip: a few
// words of its message; the title wraps onto its second line instead); the
// chips share what is left in order, each up to its natural width and down to
// its narrowest only where the row is narrower still. A box layout shrinks
// every item alike, which cut a short title to a few letters beside a long
// error, and giving the title all but the chips' narrowest left an error chip
// no room for a single letter of its message.
class TitleLineLayout : public QLayout
{
public:
    explicit TitleLineLayout(int spacing)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }
    ~TitleLineLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }

    QSize sizeHint() const override { return sideBySide(&QLayoutItem::sizeHint); }
    // The height of one line: the height at a width is heightForWidth's (a
    // scroll area takes the minimum height as a floor at any width).
    QSize minimumSize() const override
    {
        return {sideBySide(&QLayoutItem::minimumSize).width(), sizeHint().height()};
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    QList<QLayoutItem *> shown() const
    {
        QList<QLayoutItem *> items;
        for (QLayoutItem *item : m_items) {
            if (!item->isEmpty())
                items.append(item);
        }
        return items;
    }
    int gaps() const { return std::max(0, int(shown().size()) - 1) * spacing(); }
    static int readableWidth(QLayoutItem *item)
    {
        if (auto *chip = qobject_cast<ErrorTagChip *>(item->widget()))
            return std::max(chip->minimumSizeHint().width(), chip->readableWidth());
        return item->minimumSize().width();
    }
    // The items side by side at the size each gives.
    QSize sideBySide(QSize (QLayoutItem::*size)() const) const
    {
        int width = gaps();
        for (QLayoutItem *item : shown())
            width += (item->*size)().width();
        return {width, heightForWidth(width)};
    }

    static int itemHeight(QLayoutItem *item, int width)
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }

    // Lays the items out in rect (when apply) and returns the height they take.
    int place(const QRect &rect, bool apply) const
    {
        const QList<QLayoutItem *> items = shown();
        if (items.isEmpty())
            return 0;
        QList<int> minimums;
        int chipsReadable = 0;
        for (QLayoutItem *item : items) {
            minimums.append(item->minimumSize().width());
            if (item != items.first())
                chipsReadable += readableWidth(item);
        }
        // Too narrow for the title beside chips that can be read: the chips
        // go under the title, sharing the whole width.
        const bool oneLine = rect.width() - gaps() >= minimums.first() + chipsReadable;
        QList<int> widths;
        int left = oneLine ? rect.width() - gaps() : rect.width();
        int chipsMinimum = 0;
        for (int i = 1; i < items.size(); ++i)
            chipsMinimum += minimums.at(i);
        for (int i = 0; i < items.size(); ++i) {
            chipsMinimum -= i > 0 ? minimums.at(i) : 0;
            const int room = i == 0 ? (oneLine ? left - chipsReadable : left) : left - chipsMinimum;
            const int width = std::max(minimums.at(i), std::min(items.at(i)->sizeHint().width(), room));
            widths.append(width);
            left -= width;
            if (i == 0 && !oneLine)
                left = rect.width() - (int(items.size()) - 2) * spacing();
        }
        QList<int> heights;
        int titleHeight = 0;
        int chipsHeight = 0;
        for (int i = 0; i < items.size(); ++i) {
            heights.append(itemHeight(items.at(i), widths.at(i)));
            int &line = i == 0 || oneLine ? titleHeight : chipsHeight;
            line = std::max(line, heights.last());
        }
        const int chipsTop = oneLine ? 0 : titleHeight + spacing();
        if (apply) {
            int x = rect.x();
            for (int i = 0; i < items.size(); ++i) {
                const int y = rect.y() + (i == 0 ? 0 : chipsTop);
                items.at(i)->setGeometry(QRect(x, y, widths.at(i), heights.at(i)));
                x = i == 0 && !oneLine ? rect.x() : x + widths.at(i) + spacing();
            }
        }
        return oneLine || items.size() == 1 ? titleHeight : chipsTop + chipsHeight;
    }

    QList<QLayoutItem *> m_items;
};

constexpr int rowSymbolSize = 10;
constexpr int dateSpacing = 6;
constexpr int dateLineSpacing = 2;

// A row of chips that shows as many as fit and scrolls sideways under the
// wheel, without scroll bars: a card holds up to three of them, and a plain
// clip costs far less to build than a scroll view.
class ChipStrip : public QWidget
{
public:
    explicit ChipStrip(QWidget *parent)
        : QWidget(parent)
        , m_chips(new QWidget(this))
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QWidget *chips() const { return m_chips; }
    void settle()
    {
        m_chips->adjustSize();
        setFixedHeight(m_chips->height());
    }
    QSize sizeHint() const override { return m_chips->sizeHint(); }
    QSize minimumSizeHint() const override { return {0, m_chips->sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *) override { scrollTo(m_offset); }
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        if (m_chips->width() <= width()) {
            event->ignore();
            return;
        }
        scrollTo(m_offset - step / 4);
        event->accept();
    }

private:
    void scrollTo(int offset)
    {
        m_offset = std::clamp(offset, 0, std::max(0, m_chips->width() - width()));
        m_chips->move(-m_offset, 0);
    }

    QWidget *m_chips;
    int m_offset = 0;
};

// A row of chips behind its symbol, which says what the files are to the
// ticket (main, associated, to be made); it calls action when clicked
// anywhere (none: no action). Several files scroll sideways; the one file of
// the main-file row is shown whole, its name wrapping where the card is too
// narrow for it.
class ChipRow : public QWidget
{
public:
    enum class Kind { scrolling, whole };

    ChipRow(Kind kind, const QString &symbol, const QColor &symbolColour, const QList<QUrl> &files,
            const QColor &tint, std::function<void()> action, QWidget *parent)
        : QWidget(parent)
        , m_action(std::move(action))
    {
        auto *row = new QHBoxLayout(this);
        // The symbol is painted in the room left of the chips.
        row->setContentsMargins(rowSymbolSize + 6, 0, 0, 0);
        row->setSpacing(6);
        m_symbol = rowSymbol(symbol, symbolColour, devicePixelRatioF());
        setMinimumHeight(rowSymbolSize);
        if (kind == Kind::whole) {
            for (const QUrl &file : files)
                row->addWidget(new FileChip(file, tint, FileChip::labelLook(), this));
            row->addStretch(1);
        } else {
            auto *strip = new ChipStrip(this);
            QWidget *chips = strip->chips();
            auto *chipRow = new QHBoxLayout(chips);
            chipRow->setContentsMargins(0, 2, 0, 2);
            chipRow->setSpacing(6);
            for (const QUrl &file : files)
                chipRow->addWidget(new FileChip(file, tint, chips));
            strip->settle();
            row->addWidget(strip, 1);
        }
        if (m_action)
            setCursor(Qt::PointingHandCursor);
    }

    // The row's symbol as shown; a null image when none is drawn.
    QImage symbolImage() const { return m_symbol.toImage(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_action && event->button() == Qt::LeftButton)
            m_action();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(QRect(0, (height() - rowSymbolSize) / 2, rowSymbolSize, rowSymbolSize), m_symbol);
    }

private:
    // Tinted once per symbol, colour and scale: every card shows the same few.
    static QPixmap rowSymbol(const QString &symbol, const QColor &colour, qreal scale)
    {
        static QHash<QString, QPixmap> made;
        const QString key = symbol + QLatin1Char(' ') + colour.name(QColor::HexArgb) + QLatin1Char(' ') + QString::number(scale);
        auto found = made.constFind(key);
        if (found == made.cend())
            found = made.insert(key, tintedPixmap(symbolIcon(symbol).pixmap(QSize(rowSymbolSize, rowSymbolSize), scale), colour));
        return *found;
    }

    std::function<void()> m_action;
    QPixmap m_symbol;
};

} // namespace

AgileTicketCardView::AgileTicketCardView(AgileTicket *ticket, Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_ticket(ticket)
    , m_inputs(std::move(inputs))
    , m_layout(new QVBoxLayout(this))
{
    workCounts::add(CountedWork::ticketCards);
    setObjectName(QStringLiteral("ticketCard"));
    setProperty("ticketId", ticket ? uuidText(ticket->id()) : QString());
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Every stored field of the ticket re-renders the card.
    if (ticket)
        connect(ticket, &AgileTicket::fieldChanged, this, &AgileTicketCardView::scheduleRender);
    m_clock = m_inputs.clock ? m_inputs.clock : &RelativeDateClock::shared();
    connect(m_clock, &RelativeDateClock::tick, this, &AgileTicketCardView::updateDates);
    render();
}

void AgileTicketCardView::setInputs(Inputs inputs)
{
    const bool changed = inputs.isProcessing != m_inputs.isProcessing || inputs.errorMessage != m_inputs.errorMessage;
    m_inputs = std::move(inputs);
    if (changed)
        render();
}

QList<QUrl> AgileTicketCardView::associatedFileOrder(const QList<QUrl> &files)
{
    QList<QUrl> distinct;
    QSet<QUrl> seen;
    for (const QUrl &file : files) {
        if (!seen.contains(file)) {
            seen.insert(file);
            distinct.append(file);
        }
    }
    return byFileName(distinct);
}

QList<QUrl> AgileTicketCardView::newFileOrder(const QList<QUrl> &files)
{
    return byFileName(files);
}

ErrorLog AgileTicketCardView::errorLog(const AgileTicket &ticket, const QString &message)
{
    ErrorLog log;
    log.id = QUuid::createUuid();
    log.timestamp = QDateTime::currentDateTimeUtc();
    log.title = QStringLiteral("Ticket Error");
    log.message = message;
    log.code = 500;
    log.technicalDetails = QStringLiteral("Error encountered for ticket: ") + ticket.title() + QStringLiteral(" (ID: ")
        + uuidText(ticket.id()) + QStringLiteral(")\n\nRaw Message:\n") + message;
    return log;
}

QMimeData *AgileTicketCardView::dragMimeData() const
{
    auto *data = new QMimeData;
    if (m_ticket)
        data->setText(uuidText(m_ticket->id()));
    return data;
}

void AgileTicketCardView::scheduleRender()
{
    if (m_renderPending)
        return;
    m_renderPending = true;
    QMetaObject::invokeMethod(this, &AgileTicketCardView::render, Qt::QueuedConnection);
}

void AgileTicketCardView::discard()
{
    m_discarded = true;
}

void AgileTicketCardView::render()
{
    m_renderPending = false;
    if (m_discarded)
        return;
    if (m_content)
        m_content->deleteLater();
    m_content = new QWidget(this);
    m_layout->addWidget(m_content);
    if (!m_ticket)
        return;
    AgileTicket *ticket = m_ticket;
    const QColor tint = m_inputs.tint;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    // Title row.
    auto *titleRow = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *titleLine = new TitleLineLayout(6);
    auto *title = new ClampedLabel(ticket->title(), 2, m_content);
    title->setObjectName(QStringLiteral("ticketTitle"));
    title->setFont(textStyleFont(TextStyle::subheadline, font(), QFont::DemiBold));
    titleLine->addWidget(title);
    if (m_inputs.isProcessing)
        titleLine->addWidget(new ProcessingChip(tint, m_content));
    if (m_inputs.errorMessage && !m_inputs.errorMessage->isEmpty()) {
        auto *chip = new ErrorTagChip(
            *m_inputs.errorMessage, [this] { showErrorLog(); },
            [this] {
                if (m_inputs.clearErrorAction && m_ticket)
                    m_inputs.clearErrorAction(m_ticket);
            },
            m_content);
        titleLine->addWidget(chip);
    }
    texts->addLayout(titleLine);
    auto *summary = new ClampedLabel(ticket->summary(), 3, m_content);
    summary->setObjectName(QStringLiteral("ticketSummary"));
    summary->setFont(textStyleFont(TextStyle::caption, font()));
    summary->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(summary);
    titleRow->addLayout(texts, 1);
    auto *open = new QToolButton(m_content);
    open->setObjectName(QStringLiteral("openTicketButton"));
    open->setIcon(symbolIcon(QStringLiteral("list.bullet.rectangle")));
    if (open->icon().isNull())
        open->setText(QStringLiteral("Open"));
    open->setToolTip(QStringLiteral("Edit ticket"));
    open->setAccessibleName(QStringLiteral("Open"));
    open->setAutoRaise(true);
    connect(open, &QToolButton::clicked, this, [this] {
        if (m_inputs.openAction && m_ticket)
            m_inputs.openAction(m_ticket);
    });
    titleRow->addWidget(open, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    // People.
    auto *people = new QHBoxLayout;
    people->setSpacing(8);
    people->addWidget(new PersonPill(ticket->creator(), QStringLiteral("Creator"), m_content));
    people->addWidget(new PersonPill(ticket->assignee(), QStringLiteral("Developer"), m_content));
    column->addLayout(people);

    const auto chooseFiles = [this] {
        if (m_inputs.filesAction && m_ticket)
            m_inputs.filesAction(m_ticket);
    };
    // Main file.
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto *mainFile =
        new ChipRow(ChipRow::Kind::whole, QStringLiteral("star.fill"), secondary, {ticket->mainFile()}, tint, chooseFiles, m_content);
    mainFile->setObjectName(QStringLiteral("mainFileRow"));
    mainFile->setAccessibleName(QStringLiteral("Main file"));
    mainFile->setToolTip(QStringLiteral("Click to choose main & associated files"));
    column->addWidget(mainFile);
    // Associated and requested files.
    const QList<QUrl> associated = associatedFileOrder(ticket->associatedFilesArray());
    if (!associated.isEmpty()) {
        auto *row = new ChipRow(ChipRow::Kind::scrolling, QStringLiteral("paperclip"), secondary, associated, tint, chooseFiles, m_content);
        row->setObjectName(QStringLiteral("associatedFilesRow"));
        row->setAccessibleName(QStringLiteral("Associated files"));
        row->setToolTip(QStringLiteral("Click to choose associated files"));
        column->addWidget(row);
    }
    const QList<QUrl> requested = newFileOrder(ticket->newFileRequests());
    if (!requested.isEmpty()) {
        const QColor green = systemGreen();
        auto *row = new ChipRow(ChipRow::Kind::scrolling, QStringLiteral("doc.badge.plus"), green, requested, green, {}, m_content);
        row->setObjectName(QStringLiteral("newFilesRow"));
        row->setAccessibleName(QStringLiteral("New files"));
        row->setToolTip(QStringLiteral("Files to be generated by AI"));
        column->addWidget(row);
    }
    // Dates, shown whole: in a narrow column each date goes onto a line of
    // its own (and its words onto more, narrower still), the "•" staying at
    // the end of the first.
    auto *dates = new QWidget(m_content);
    dates->setObjectName(QStringLiteral("datesRow"));
    auto *datesFlow = new FlowLayout(dateSpacing, dateLineSpacing, dates);
    const auto dateGroup = [&](const QString &caption, const QString &name, bool separated) {
        auto *group = new QWidget(dates);
        auto *flow = new FlowLayout(dateSpacing, dateLineSpacing, group);
        flow->addWidget(plainLabel(caption, group, TextStyle::caption2));
        QLabel *date = plainLabel(QString(), group, TextStyle::caption2);
        date->setObjectName(name);
        date->setForegroundRole(QPalette::PlaceholderText);
        flow->addWidget(date);
        if (separated)
            flow->addWidget(plainLabel(QStringLiteral("•"), group, TextStyle::caption2));
        datesFlow->addWidget(group);
        return date;
    };
    m_createdDate = dateGroup(QStringLiteral("Created"), QStringLiteral("createdDate"), true);
    m_updatedDate = dateGroup(QStringLiteral("Updated"), QStringLiteral("updatedDate"), false);
    column->addWidget(dates);
    updateDates();
}

void AgileTicketCardView::updateDates()
{
    if (!m_ticket)
        return;
    if (m_createdDate)
        m_createdDate->setText(m_clock->text(m_ticket->createdAt()));
    if (m_updatedDate)
        m_updatedDate->setText(m_clock->text(m_ticket->updatedAt()));
}

void AgileTicketCardView::showErrorLog()
{
    if (!m_ticket || !m_inputs.errorMessage)
        return;
    auto *sheet = new ErrorLogDetailView(errorLog(*m_ticket, *m_inputs.errorMessage), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void AgileTicketCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlpha(200);
    painter.fillPath(shape, fill);
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.35);
    painter.setPen(QPen(line, 1));
    painter.drawPath(shape);
}

void AgileTicketCardView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void AgileTicketCardView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_ticket
        || (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(dragMimeData());
    drag->setPixmap(grab().scaledToWidth(qMin(width(), 240), Qt::SmoothTransformation));
    drag->exec(Qt::MoveAction);
}

} // namespace doveraz
