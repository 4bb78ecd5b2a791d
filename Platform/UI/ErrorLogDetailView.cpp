/*
 * Builds a fixed-size dialog for one error record out of a header, a scrolling body and a footer,
 * set apart by dividers. The constructor takes the record over, fills the widgets from it once and
 * connects the buttons. The copy buttons go back to the stored record when clicked, one for its
 * technical text and one for its JSON form. The time in the header comes from a static helper that
 * trims the locale's own format.
 */
#include "Platform/UI/ErrorLogDetailView.h"

#include "Platform/UI/Clipboard.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewAnimation.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace doveraz {

namespace {

// Left to itself QLabel guesses the format, and an error text that looks like markup would be
// rendered as rich text; this shows it literally.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Edits the locale's format string before any date is put in. A format such as "dddd, MMMM d, yyyy
// h:mm:ss AP t" loses "dddd, " and " t" and ends as "MMM d, yyyy h:mm:ss AP".
QString ErrorLogDetailView::timeText(const QDateTime &timestamp, const QLocale &locale)
{
    // The locale's long date and time, in its own order and joins, without
    // the weekday and the time zone, and with the month abbreviated.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.\\s]*"));
    // The word boundaries limit this to a t or a run of them standing alone, so the t in a quoted
    // word such as 'at' stays.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString format = locale.dateTimeFormat(QLocale::LongFormat);
    // The pattern takes the comma, dot or spaces after the weekday too, so no stray separator is
    // left behind.
    format.remove(weekday);
    format.remove(zone);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // The time is shown in the system's time zone, and trimming drops spaces that the removals may
    // leave at either end.
    return locale.toString(timestamp.toLocalTime(), format.trimmed());
}

ErrorLogDetailView::ErrorLogDetailView(ErrorLog log, QWidget *parent)
    : QDialog(parent)
    , m_log(std::move(log))
{
    setObjectName(QStringLiteral("errorLogDetailView"));
    setWindowTitle(m_log.title);
    // Blocks the window it belongs to, while unrelated windows of the application stay usable.
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 500);
    // The text styles below are derived from the dialog's own font.
    const QFont base = font();

    auto *layout = new QVBoxLayout(this);
    // Without margins the header and footer backgrounds reach the dialog's edges.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: symbol, title, code badge and time.
    auto *header = new QWidget(this);
    // A plain child widget does not fill its background by default, so the Button role would not
    // show without this.
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Button);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setSpacing(16);
    auto *symbol = new QLabel(header);
    symbol->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(32, 32));
    symbol->setObjectName(QStringLiteral("errorLogSymbol"));
    symbol->setFixedSize(32, 32);
    ViewAnimation::pulse(symbol);
    headerRow->addWidget(symbol, 0, Qt::AlignTop);
    auto *headings = new QVBoxLayout;
    headings->setSpacing(4);
    QLabel *title = plainLabel(m_log.title, header);
    title->setObjectName(QStringLiteral("errorLogTitle"));
    title->setFont(textStyleFont(TextStyle::title2, base, QFont::DemiBold));
    headings->addWidget(title);
    auto *badgeRow = new QHBoxLayout;
    QLabel *badge = plainLabel(QStringLiteral("Error Code: ") + QString::number(m_log.code), header);
    badge->setObjectName(QStringLiteral("errorLogCode"));
    badge->setFont(textStyleFont(TextStyle::caption, base));
    // The alpha of 26 out of 255 makes the background a tint of about a tenth.
    badge->setStyleSheet(QStringLiteral("color: #d70015; background: rgba(255, 59, 48, 26); border-radius: 4px; padding: 2px 6px;"));
    badgeRow->addWidget(badge);
    QLabel *time = plainLabel(timeText(m_log.timestamp, QLocale()), header);
    time->setObjectName(QStringLiteral("errorLogTime"));
    time->setFont(textStyleFont(TextStyle::caption, base));
    time->setForegroundRole(QPalette::PlaceholderText);
    badgeRow->addWidget(time);
    // The stretch takes the spare width, keeping the badge and the time together at the leading
    // edge.
    badgeRow->addStretch();
    headings->addLayout(badgeRow);
    headerRow->addLayout(headings, 1);
    layout->addWidget(header);
    layout->addWidget(horizontalDivider(this));

    // Body: description and technical details.
    auto *scroll = new QScrollArea(this);
    // The body follows the viewport's width, which is what gives the message a width to wrap at.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setSpacing(20);
    auto *descriptionHeading = plainLabel(QStringLiteral("Description"), body);
    QFont headline = base;
    headline.setBold(true);
    descriptionHeading->setFont(headline);
    descriptionHeading->setForegroundRole(QPalette::PlaceholderText);
    QLabel *message = plainLabel(m_log.message, body);
    message->setObjectName(QStringLiteral("errorLogMessage"));
    message->setWordWrap(true);
    // Lets the user select part of the message, for which there is no copy button.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *description = new QVBoxLayout;
    description->setSpacing(8);
    description->addWidget(descriptionHeading);
    description->addWidget(message);
    bodyColumn->addLayout(description);
    bodyColumn->addWidget(horizontalDivider(body));

    auto *technicalRow = new QHBoxLayout;
    auto *technicalHeading = plainLabel(QStringLiteral("Technical Details"), body);
    technicalHeading->setFont(headline);
    technicalHeading->setForegroundRole(QPalette::PlaceholderText);
    technicalRow->addWidget(technicalHeading);
    technicalRow->addStretch();
    auto *copyDetails = new QToolButton(body);
    copyDetails->setObjectName(QStringLiteral("copyDetailsButton"));
    copyDetails->setText(QStringLiteral("Copy Details"));
    copyDetails->setAutoRaise(true);
    copyDetails->setFont(textStyleFont(TextStyle::caption, base));
    copyDetails->setStyleSheet(QStringLiteral("color: palette(highlight);"));
    technicalRow->addWidget(copyDetails);
    auto *details = new QPlainTextEdit(body);
    details->setObjectName(QStringLiteral("errorLogDetails"));
    details->setReadOnly(true);
    // Long lines scroll sideways instead of wrapping, so the diagnostic text keeps its own line
    // structure.
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    details->setPlainText(m_log.technicalDetails);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the caption's size is carried over; setting the caption font itself would lose the
    // fixed-pitch family.
    mono.setPointSizeF(textStyleFont(TextStyle::caption, base).pointSizeF());
    details->setFont(mono);
    // With a fixed height, long details scroll inside their box and do not stretch the body.
    details->setFixedHeight(180);
    details->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border: 1px solid palette(mid); border-radius: 8px; }"));
    auto *technical = new QVBoxLayout;
    technical->setSpacing(8);
    technical->addLayout(technicalRow);
    technical->addWidget(details);
    bodyColumn->addLayout(technical);
    bodyColumn->addStretch();
    // The body is handed over after its layout is set, as setWidget() requires; the scroll area
    // then owns it.
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    layout->addWidget(horizontalDivider(this));

    // Footer.
    auto *footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Button);
    auto *footerRow = new QHBoxLayout(footer);
    auto *copyJson = new QPushButton(QStringLiteral("Copy Log JSON"), footer);
    copyJson->setObjectName(QStringLiteral("copyLogJsonButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one. It is turned off here and for Close.
    copyJson->setAutoDefault(false);
    footerRow->addWidget(copyJson);
    footerRow->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), footer);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    footerRow->addWidget(close);
    layout->addWidget(footer);

    // Having the dialog as context ends these connections with it, so m_log exists whenever they
    // run.
    connect(copyDetails, &QToolButton::clicked, this, [this] { copyToClipboard(m_log.technicalDetails); });
    connect(copyJson, &QPushButton::clicked, this, [this] { copyToClipboard(m_log.logJson()); });
    // Escape rejects the dialog, as Close does.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace doveraz
