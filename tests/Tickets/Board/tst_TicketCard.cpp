#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/AvatarView.h"
#include "Doveraz/Tickets/Board/PersonPill.h"
#include "Doveraz/Tickets/Board/ErrorTagChip.h"
#include "Doveraz/Tickets/Board/RelativeDateClock.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Platform/Defaults/UserDefaults.h"
#include "bench/ThreadClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/ClampedLabel.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/FileChip.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/Switch.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/EventCounter.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/TurnsShared.h"
#include "support/WaitFor.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QImage>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace doveraz;
using namespace doveraz::test;

namespace {

QUrl file(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/p/") + name);
}

QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(url.fileName());
    return names;
}

std::unique_ptr<AgileTicket> makeTicket(const QString &title = QStringLiteral("Fix <b>login</b>"))
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return std::make_unique<AgileTicket>(AgileTicket::Fields{.title = title,
                                                             .summary = QStringLiteral("Summary & more"),
                                                             .creator = QStringLiteral("Ada Lovelace"),
                                                             .assignee = QStringLiteral("Unassigned"),
                                                             .status = TicketStatus::backlog,
                                                             .mainFile = file("App.swift"),
                                                             .createdAt = now,
                                                             .updatedAt = now});
}

// A shown Backlog column of 320x600 and count tickets for it, not yet set,
// built in slices of sliceMs (0: one card per later turn).
struct LongColumn
{
    static TicketSectionView::Inputs backlog(TicketSectionView::SliceQueue *slices = nullptr)
    {
        TicketSectionView::Inputs inputs;
        inputs.title = QStringLiteral("Backlog");
        inputs.sliceQueue = slices;
        return inputs;
    }

    TicketSectionView::SliceQueue slices;
    TicketSectionView section;
    std::vector<std::unique_ptr<AgileTicket>> owned;
    QList<AgileTicket *> tickets;

    explicit LongColumn(int count, int sliceMs = TicketSectionView::buildSliceMs)
        : slices(sliceMs)
        , section(backlog(&slices))
    {
        section.resize(320, 600);
        section.show();
        for (int i = 0; i < count; ++i) {
            owned.push_back(makeTicket(QStringLiteral("Ticket %1").arg(i)));
            tickets.append(owned.back().get());
        }
    }
};

} // namespace

class tst_TicketCard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ViewAnimation::setEnabled(false); }
    void init() { UserDefaults::standard().remove(AgileTicketService::autoEnqueueKey); }

    void initials_data();
    void initials();
    void personPill_data();
    void personPill();
    void chipOrder();
    void chips_data();
    void chips();
    void headline_data();
    void headline();
    void errorChipShowsWhatFailed_data();
    void errorChipShowsWhatFailed();
    void cardTextsAreShownWhole_data();
    void cardTextsAreShownWhole();
    void fileRows();
    void rowsSayWhatTheirFilesAre();
    void errorDetails();
    void dateTickChangesOnlyTheDates();
    void dragCarriesTheId();
    void columns_data();
    void columns();
    void autoQueueSwitch();
    void pausedColumnDimsItsCards();
    void autoQueueSwitchFollowsTheSetting();
    void longColumnBuildsCardsAsItScrolls();
    void placedCardsStayWhileMoreJoin();
    void scrollToTheEndWhileBuildingBuildsTheNextBatch();
    void cardsLaidOutKeepTheirSizeWhileTheBatchGrows();
    void theFirstFrameComesBeforeTheCardsBelowIt();
    void cardsAndTextsNeverShareATurn();
    void aSliceKeepsRoomForThePaintItBrings();
    void dropPayloads_data();
    void dropPayloads();
};

void tst_TicketCard::initials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("only spaces") << "   " << "?";
    QTest::newRow("one word, lower case") << "ada" << "A";
    QTest::newRow("three words") << "ada king lovelace" << "AK";
    QTest::newRow("spaces around two words") << "  ada   lovelace " << "AL";
    QTest::newRow("a tab is no separator") << "ada\tlovelace" << "A";
    QTest::newRow("accented letter") << "émile zola" << "ÉZ";
    QTest::newRow("emoji is one character") << "🚀 team" << "🚀T";
    QTest::newRow("uuid text") << "7C9E6679-7425-40DE-944B-E07FC1F90AE7" << "7";
}

void tst_TicketCard::initials()
{
    QFETCH(QString, name);
    QFETCH(QString, initials);
    QCOMPARE(AvatarView::initials(name), initials);
}

void tst_TicketCard::personPill_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("role");
    QTest::newRow("short name") << "Ada" << "Creator";
    QTest::newRow("name longer than its role") << "Augusta Ada King, Countess of Lovelace" << "Developer";
}

// The pill asks for room to show both texts whole, shortens them in less,
// and never asks a narrow column to widen for them; what the texts said is
// its accessible name and description.
void tst_TicketCard::personPill()
{
    QFETCH(QString, name);
    QFETCH(QString, role);
    PersonPill pill(name, role);
    pill.resize(pill.sizeHint());
    pill.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pill));
    const QFontMetrics nameMetrics(textStyleFont(TextStyle::caption, pill.font()));
    const QFontMetrics roleMetrics(textStyleFont(TextStyle::caption2, pill.font()));
    const int avatarAndPadding = pill.minimumSizeHint().width();
    QCOMPARE(avatarAndPadding, 8 + AvatarView::side + 6 + 8);
    QVERIFY(pill.sizeHint().width() - avatarAndPadding >= nameMetrics.horizontalAdvance(name));
    QVERIFY(pill.sizeHint().width() - avatarAndPadding >= roleMetrics.horizontalAdvance(role));
    QVERIFY(pill.sizeHint().height() >= nameMetrics.height() + roleMetrics.height());
    QCOMPARE(pill.minimumSizeHint().height(), pill.sizeHint().height());
    QCOMPARE(pill.accessibleName(), name);
    QCOMPARE(pill.accessibleDescription(), role);
}

void tst_TicketCard::chipOrder()
{
    QCOMPARE(fileNames(AgileTicketCardView::associatedFileOrder({file("b.txt"), file("A.txt"), file("a.txt"), file("b.txt")})),
             (QStringList{"A.txt", "a.txt", "b.txt"}));
    QCOMPARE(fileNames(AgileTicketCardView::newFileOrder({file("b.txt"), file("A.txt"), file("b.txt")})),
             (QStringList{"A.txt", "b.txt", "b.txt"}));
}

void tst_TicketCard::chips_data()
{
    QTest::addColumn<bool>("processing");
    QTest::addColumn<QVariant>("error");   // QString, or invalid for none
    QTest::addColumn<QStringList>("chips"); // after the title, in order
    QTest::newRow("plain") << false << QVariant() << QStringList{};
    QTest::newRow("empty error") << false << QVariant(QString()) << QStringList{};
    QTest::newRow("spaces are an error") << false << QVariant(QStringLiteral("  ")) << QStringList{"errorTagChip"};
    QTest::newRow("processing") << true << QVariant() << QStringList{"processingChip"};
    QTest::newRow("processing and failed") << true << QVariant(QStringLiteral("Build failed"))
                                           << QStringList{"processingChip", "errorTagChip"};
}

void tst_TicketCard::chips()
{
    QFETCH(bool, processing);
    QFETCH(QVariant, error);
    QFETCH(QStringList, chips);
    const auto ticket = makeTicket();
    AgileTicketCardView::Inputs inputs;
    inputs.tint = Qt::blue;
    inputs.isProcessing = processing;
    if (error.isValid())
        inputs.errorMessage = error.toString();
    AgileTicketCardView card(ticket.get(), inputs);
    card.show();
    QStringList found;
    const auto *title = card.findChild<ClampedLabel *>(QStringLiteral("ticketTitle"));
    QCOMPARE(title->text(), ticket->title());
    for (QWidget *child : title->parentWidget()->findChildren<QWidget *>()) {
        if (child->objectName() == QLatin1String("processingChip") || child->objectName() == QLatin1String("errorTagChip"))
            found.append(child->objectName());
    }
    // Left to right as laid out.
    std::sort(found.begin(), found.end(), [&](const QString &a, const QString &b) {
        return card.findChild<QWidget *>(a)->x() < card.findChild<QWidget *>(b)->x();
    });
    QCOMPARE(found, chips);
    if (QWidget *chip = card.findChild<QWidget *>(QStringLiteral("errorTagChip")))
        QVERIFY(chip->toolTip().contains(error.toString().toHtmlEscaped()));
}

// What a failed `make` leaves as the ticket's message: the engine's header
// before the command's output, the command lines, then the compiler's error.
const QString failedMakeMessage = QStringLiteral(
    "\n--- ShellCompiler(buildCommand: \"make\") ---\n"
    "cc -Wall -Werror -o hello hello.c\n"
    "cc -Wall -Werror -c -o util.o util.c\n"
    "util.c: In function \u2018util\u2019:\n"
    "util.c:3:13: error: expected \u2018;\u2019 before \u2018}\u2019 token\n"
    "    3 |     return 1\n"
    "      |             ^\n"
    "make: *** [Makefile:5: util.o] Error 1\n");

void tst_TicketCard::headline_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("headline");
    QTest::newRow("one line") << "Timed out" << "Timed out";
    QTest::newRow("failed make: the compiler's error, not the header or the commands")
        << failedMakeMessage << QStringLiteral("util.c:3:13: error: expected \u2018;\u2019 before \u2018}\u2019 token");
    QTest::newRow("two build checks: the first error of either")
        << "\n--- ShellCompiler(buildCommand: \"make lint\") ---\nall clean\n"
           "\n--- ShellCompiler(buildCommand: \"make\") ---\ncc -c a.c\na.c:1:1: error: unknown type name\n"
        << "a.c:1:1: error: unknown type name";
    QTest::newRow("no error line: one that mentions an error")
        << "\n--- ShellCompiler(buildCommand: \"make\") ---\ncc -c a.c\nmake: *** [Makefile:2: a.o] Error 1\n"
        << "make: *** [Makefile:2: a.o] Error 1";
    QTest::newRow("nothing says error: the first output line")
        << "\n--- ShellCompiler(buildCommand: \"./check\") ---\n\n  Check  did not pass  \nsecond\n"
        << "Check did not pass";
    QTest::newRow("the engine's own words") << "Semantic edit error: The request timed out." << "Semantic edit error: The request timed out.";
    QTest::newRow("lines joined by CR LF") << "Build failed:\r\nSources/A.swift:1:1: error: x\r\n" << "Build failed:";
    QTest::newRow("only a header") << "--- ShellCompiler(buildCommand: \"make\") ---" << "--- ShellCompiler(buildCommand: \"make\") ---";
    QTest::newRow("only spaces") << "   " << "";
}

void tst_TicketCard::headline()
{
    QFETCH(QString, message);
    QFETCH(QString, headline);
    QCOMPARE(ErrorTagChip::headline(message), headline);
}

// The tour's failed ticket: a short title, a two-line summary, the main file
// among its associated files.
std::unique_ptr<AgileTicket> failedTicket(const QString &title, const QString &message)
{
    auto ticket = makeTicket(title);
    ticket->setSummary(QStringLiteral("Print \"Hello, NAME!\" with the name given as the first argument, \"world\" without one."));
    ticket->setCreator(QStringLiteral("AI Assistant"));
    ticket->setMainFile(file("hello.c"));
    ticket->setAssociatedFilesArray({file("hello.c")});
    ticket->setErrorMessage(message);
    return ticket;
}

// A Backlog column as the board lays it out: 236 high (the board's 260 less
// its padding) and a third of the board's width less the gaps, for the
// window at 1440x900 (a board of 898), at 1024x700 (720) and at its
// narrowest (the chat window's 500).
constexpr int columnHeight = 236;
constexpr int columnAt1440 = 283;
constexpr int columnAt1024 = 208;
constexpr int narrowestColumn = 150;

void tst_TicketCard::errorChipShowsWhatFailed_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<bool>("oneLine"); // title and chip side by side
    QTest::newRow("short") << "Document upload" << "Timed out" << columnAt1440 << true;
    QTest::newRow("long") << "Document upload"
                          << "Build failed after two retries: error: cannot find 'uploadQueue' in scope" << columnAt1440
                          << true;
    QTest::newRow("failed make at 1440x900") << "Greet by name" << failedMakeMessage << columnAt1440 << true;
    QTest::newRow("failed make at 1024x700") << "Greet by name" << failedMakeMessage << columnAt1024 << true;
    QTest::newRow("failed make, long title") << "Greet the user by the name given on the command line"
                                             << failedMakeMessage << columnAt1024 << true;
    QTest::newRow("failed make, narrowest window") << "Greet by name" << failedMakeMessage << narrowestColumn << false;
}

// A failed ticket in its column: the chip shows the line that says what
// failed, as much of it as reads and never none of it; it is no taller than
// its line of text, so the card grows by no more than that line needs.
void tst_TicketCard::errorChipShowsWhatFailed()
{
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(int, columnWidth);
    QFETCH(bool, oneLine);
    TicketSectionView section(LongColumn::backlog());
    section.resize(columnWidth, columnHeight);
    const auto ticket = failedTicket(title, message);
    section.setTickets({ticket.get()}, std::nullopt);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    QTRY_COMPARE(section.cards().size(), 1);
    AgileTicketCardView *card = section.cards().first();
    QWidget *chip = nullptr;
    QTRY_VERIFY((chip = card->findChild<QWidget *>(QStringLiteral("errorTagChip"))) && chip->isVisible());
    auto *titleLabel = card->findChild<ClampedLabel *>(QStringLiteral("ticketTitle"));
    auto *text = chip->findChild<QLabel *>(QStringLiteral("errorTagText"));
    auto *open = card->findChild<QToolButton *>(QStringLiteral("openTicketButton"));
    maybeSaveScreenshot(&section, QStringLiteral("card-error-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-'));

    QCOMPARE(text->text(), ErrorTagChip::headline(message));
    // Whole, or at least a few words of it.
    const int readable = std::min(text->sizeHint().width(), text->fontMetrics().averageCharWidth() * 6);
    QVERIFY2(text->width() >= readable, qPrintable(QStringLiteral("%1 < %2").arg(text->width()).arg(readable)));
    QVERIFY(chip->toolTip().contains(message.trimmed().section(u'\n', -1).toHtmlEscaped()));
    QVERIFY(chip->mapTo(card, QPoint(chip->width(), 0)).x() <= (oneLine ? open->mapTo(card, QPoint(0, 0)).x() : card->width()));
    QCOMPARE(chip->y() == titleLabel->y(), oneLine);
    // As tall as its line of text with its padding, and the clear button within it.
    ElidedLabel line(QStringLiteral("Timed out"), Qt::ElideRight);
    line.setFont(text->font());
    QCOMPARE(chip->height(), line.sizeHint().height() + 8);
    auto *clear = chip->findChild<QAbstractButton *>(QStringLiteral("clearErrorButton"));
    QVERIFY(clear && chip->rect().contains(clear->geometry()));
    if (columnWidth == columnAt1440) {
        // The title keeps its line, and a card of one ticket fits its column.
        QVERIFY2(titleLabel->width() >= titleLabel->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(titleLabel->width()).arg(titleLabel->sizeHint().width())));
        QVERIFY2(!section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->verticalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("card %1 high, list %2 in a view %3 high").arg(card->height())
                                .arg(section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->widget()->height())
                                .arg(section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->viewport()->height())));
    }
}

// Every text of the card the design does not cut is shown whole, in every
// column width the window allows: the dates at their longest, a long main
// file name. (The title, the summary and the error are cut by design; the
// people's names and roles keep to one line.)
void tst_TicketCard::cardTextsAreShownWhole_data()
{
    QTest::addColumn<int>("columnWidth");
    QTest::newRow("1440x900") << columnAt1440;
    QTest::newRow("1024x700") << columnAt1024;
    QTest::newRow("narrowest window") << narrowestColumn;
}

void tst_TicketCard::cardTextsAreShownWhole()
{
    QFETCH(int, columnWidth);
    auto ticket = failedTicket(QStringLiteral("Greet by name"), failedMakeMessage);
    ticket->setMainFile(file("AuthenticationSessionController.swift"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ticket->setCreatedAt(now.addDays(-330));
    ticket->setUpdatedAt(now.addSecs(-59 * 60 - 30));
    RelativeDateClock clock([now] { return now; });
    TicketSectionView::Inputs inputs = LongColumn::backlog();
    inputs.clock = &clock;
    TicketSectionView section(inputs);
    section.resize(columnWidth, columnHeight);
    section.setTickets({ticket.get()}, std::nullopt);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    QTRY_COMPARE(section.cards().size(), 1);
    AgileTicketCardView *card = section.cards().first();
    QTRY_VERIFY(card->findChild<QLabel *>(QStringLiteral("updatedDate")));
    QCOMPARE(card->findChild<QLabel *>(QStringLiteral("createdDate"))->text(), QStringLiteral("11 months ago"));
    QCOMPARE(card->findChild<QLabel *>(QStringLiteral("updatedDate"))->text(), QStringLiteral("59 minutes ago"));
    maybeSaveScreenshot(&section, QStringLiteral("card-texts-%1.png").arg(columnWidth));

    const QRect inside = card->rect().adjusted(9, 0, -9, 0);
    const QSet<QString> cutByDesign{QStringLiteral("errorTagText"), QStringLiteral("personName"), QStringLiteral("personRole")};
    int checked = 0;
    for (QLabel *label : card->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(card) || label->text().isEmpty() || cutByDesign.contains(label->objectName()))
            continue;
        const QRect at(label->mapTo(card, QPoint(0, 0)), label->size());
        QVERIFY2(label->width() >= label->sizeHint().width() && inside.contains(at),
                 qPrintable(QStringLiteral("'%1' %2 wide of %3 at %4,%5 in a card %6 wide")
                                .arg(label->text()).arg(label->width()).arg(label->sizeHint().width())
                                .arg(at.x()).arg(at.y()).arg(card->width())));
        ++checked;
    }
    QCOMPARE(checked, 5); // Created, its date, the dot, Updated, its date
    // The main file's name: all of it within the chip, the chip within the card.
    auto *mainRow = card->findChild<QWidget *>(QStringLiteral("mainFileRow"));
    auto *chip = mainRow->findChild<FileChip *>();
    const QRect at(chip->mapTo(card, QPoint(0, 0)), chip->size());
    QVERIFY2(inside.contains(at) && chip->height() >= chip->heightForWidth(chip->width()),
             qPrintable(QStringLiteral("%1x%2 at %3 in a card %4 wide").arg(chip->width()).arg(chip->height()).arg(at.x()).arg(card->width())));
    QVERIFY(chip->width() >= chip->sizeHint().width() || chip->heightForWidth(chip->width()) > chip->sizeHint().height());
}

void tst_TicketCard::fileRows()
{
    const auto ticket = makeTicket();
    int filesCalls = 0;
    AgileTicketCardView::Inputs inputs;
    inputs.tint = Qt::blue;
    inputs.filesAction = [&](AgileTicket *) { ++filesCalls; };
    AgileTicketCardView card(ticket.get(), inputs);
    card.show();
    QVERIFY(!card.findChild<QWidget *>(QStringLiteral("associatedFilesRow")));
    QVERIFY(!card.findChild<QWidget *>(QStringLiteral("newFilesRow")));

    // The card follows the ticket's own changes.
    ticket->setAssociatedFilesArray({file("b.swift"), file("a.swift"), file("b.swift")});
    ticket->setNewFileRequests({file("New.swift")});
    QTRY_VERIFY(card.findChild<QWidget *>(QStringLiteral("associatedFilesRow")));
    QWidget *associated = card.findChild<QWidget *>(QStringLiteral("associatedFilesRow"));
    QStringList chipNames;
    for (const FileChip *chip : associated->findChildren<FileChip *>())
        chipNames.append(chip->url().fileName());
    QCOMPARE(chipNames, (QStringList{"a.swift", "b.swift"}));
    QTest::mouseClick(associated, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("mainFileRow")), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(card.findChild<QWidget *>(QStringLiteral("newFilesRow")), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(filesCalls, 2);
}

// The files of each row, as the chips show them (hidden chips left out).
QStringList shownChips(const QWidget *card, const QString &row)
{
    QStringList names;
    for (const QWidget *widget : card->findChildren<QWidget *>(row)) {
        if (!widget->isVisibleTo(card))
            continue;
        for (const FileChip *chip : widget->findChildren<FileChip *>())
            names.append(chip->url().fileName());
    }
    return names;
}

bool hasInk(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64)
                return true;
    return false;
}

void tst_TicketCard::rowsSayWhatTheirFilesAre()
{
    // As a suggested ticket is made: the main file is one of its associated files.
    const auto ticket = makeTicket();
    ticket->setAssociatedFilesArray({file("App.swift"), file("App.swift"), file("Auth.swift")});
    AgileTicketCardView::Inputs inputs;
    inputs.tint = Qt::blue;
    AgileTicketCardView card(ticket.get(), inputs);
    card.resize(360, card.sizeHint().height());
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    maybeSaveScreenshot(&card, QStringLiteral("ticket-card-rows.png"));
    QCOMPARE(shownChips(&card, QStringLiteral("mainFileRow")), QStringList{"App.swift"});
    QCOMPARE(shownChips(&card, QStringLiteral("associatedFilesRow")), (QStringList{"App.swift", "Auth.swift"}));

    // A change renders the rows afresh, each file still once per row.
    ticket->setTitle(QStringLiteral("Renamed"));
    QTRY_COMPARE(card.findChild<ClampedLabel *>(QStringLiteral("ticketTitle"))->text(), QStringLiteral("Renamed"));
    QTRY_COMPARE(shownChips(&card, QStringLiteral("mainFileRow")), QStringList{"App.swift"});
    QCOMPARE(shownChips(&card, QStringLiteral("associatedFilesRow")), (QStringList{"App.swift", "Auth.swift"}));

    // What tells the two rows apart is their symbol: each row has one, drawn.
    for (const QString &row : {QStringLiteral("mainFileRow"), QStringLiteral("associatedFilesRow")}) {
        QWidget *shown = nullptr;
        for (QWidget *widget : card.findChildren<QWidget *>(row))
            if (widget->isVisibleTo(&card))
                shown = widget;
        QVERIFY(shown);
        // The symbol is drawn left of the chips, in the room the chips leave it.
        const QWidget *firstChip = shown->findChild<FileChip *>();
        QVERIFY(firstChip);
        const int room = firstChip->mapTo(shown, QPoint(0, 0)).x();
        QVERIFY(room >= 10);
        QVERIFY2(hasInk(shown->grab(QRect(0, 0, room, shown->height())).toImage()), qPrintable(row));
    }
    QVERIFY(!card.findChild<QToolButton *>(QStringLiteral("openTicketButton"))->icon().isNull());
}

void tst_TicketCard::errorDetails()
{
    const auto ticket = makeTicket(QStringLiteral("T"));
    const ErrorLog log = AgileTicketCardView::errorLog(*ticket, QStringLiteral("M\nsecond line"));
    QCOMPARE(log.title, QStringLiteral("Ticket Error"));
    QCOMPARE(log.code, 500);
    QCOMPARE(log.message, QStringLiteral("M\nsecond line"));
    QCOMPARE(log.technicalDetails, QStringLiteral("Error encountered for ticket: T (ID: ") + uuidText(ticket->id())
                                       + QStringLiteral(")\n\nRaw Message:\nM\nsecond line"));
}

void tst_TicketCard::dateTickChangesOnlyTheDates()
{
    const auto ticket = makeTicket();
    const QDateTime made = ticket->createdAt();
    ticket->setUpdatedAt(made.addSecs(60));
    QDateTime now = made.addSecs(90);
    RelativeDateClock clock([&now] { return now; });
    AgileTicketCardView::Inputs inputs;
    inputs.clock = &clock;
    AgileTicketCardView card(ticket.get(), inputs);
    card.show();
    const QPointer<QLabel> created = card.findChild<QLabel *>(QStringLiteral("createdDate"));
    const QPointer<QLabel> updated = card.findChild<QLabel *>(QStringLiteral("updatedDate"));
    const QPointer<ClampedLabel> title = card.findChild<ClampedLabel *>(QStringLiteral("ticketTitle"));
    QVERIFY(created && updated && title);
    QCOMPARE(created->text(), QStringLiteral("1 minute ago"));
    QCOMPARE(updated->text(), QStringLiteral("just now"));
    const int widgets = card.findChildren<QWidget *>().size();

    now = made.addSecs(3 * 3600);
    emit clock.tick();
    QCOMPARE(created->text(), QStringLiteral("3 hours ago"));
    QCOMPARE(updated->text(), QStringLiteral("2 hours ago"));
    // Nothing else was built again, now or in a later turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(title && created && updated);
    QCOMPARE(card.findChildren<QWidget *>().size(), widgets);
    QCOMPARE(card.findChild<QLabel *>(QStringLiteral("createdDate")), created.data());
}

void tst_TicketCard::dragCarriesTheId()
{
    const auto ticket = makeTicket();
    AgileTicketCardView card(ticket.get(), {});
    std::unique_ptr<QMimeData> data(card.dragMimeData());
    QCOMPARE(data->text(), uuidText(ticket->id()));
    QCOMPARE(data->formats(), QStringList{"text/plain"});
}

void tst_TicketCard::columns_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("withActions");
    QTest::addColumn<bool>("withSwitch");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Backlog") << "Backlog" << true << false
                             << "No items in Backlog. Click + to add one, or use the stack icon to batch create.";
    QTest::newRow("Work Queue") << "Work Queue" << false << true << "Nothing in progress. Move items here when ready.";
    QTest::newRow("Completed") << "Completed" << false << false << "Completed tickets will appear here.";
    QTest::newRow("other") << "Later" << false << false << "No tickets";
}

void tst_TicketCard::columns()
{
    QFETCH(QString, title);
    QFETCH(bool, withActions);
    QFETCH(bool, withSwitch);
    QFETCH(QString, hint);
    bool active = true;
    int batches = 0;
    int adds = 0;
    TicketSectionView::Inputs inputs;
    inputs.title = title;
    inputs.tint = Qt::blue;
    if (withActions) {
        inputs.addBatchAction = [&] { ++batches; };
        inputs.addAction = [&] { ++adds; };
    }
    if (withSwitch)
        inputs.isActive = Binding<bool>::to(&active);
    TicketSectionView section(inputs);
    section.setTickets({}, std::nullopt);
    section.show();
    QCOMPARE(section.findChild<QLabel *>(QStringLiteral("sectionTitleLabel"))->text(), title + QStringLiteral(" (0)"));
    QCOMPARE(section.findChild<QLabel *>(QStringLiteral("emptyHint"))->text(), hint);
    // The hint is made when first needed: a column shown before it is given
    // any tickets says so too.
    TicketSectionView unlisted(inputs);
    unlisted.show();
    auto *unlistedHint = unlisted.findChild<QLabel *>(QStringLiteral("emptyHint"));
    QVERIFY(unlistedHint && unlistedHint->isVisibleTo(&unlisted));
    QCOMPARE(unlistedHint->text(), hint);
    QCOMPARE(TicketSectionView::emptyHint(title), hint);
    auto *batch = section.findChild<QToolButton *>(QStringLiteral("batchButton"));
    auto *add = section.findChild<QToolButton *>(QStringLiteral("addButton"));
    QCOMPARE(batch != nullptr, withActions);
    QCOMPARE(add != nullptr, withActions);
    QCOMPARE(section.findChild<Switch *>(QStringLiteral("autoQueueSwitch")) != nullptr, withSwitch);
    if (withActions) {
        QCOMPARE(batch->toolTip(), "Batch generate tickets for " + title);
        QCOMPARE(add->toolTip(), "Add a new ticket to " + title);
        QTest::mouseClick(batch, Qt::LeftButton);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(batches, 1);
        QCOMPARE(adds, 1);
    }

    const auto ticket = makeTicket();
    section.setTickets({ticket.get()}, std::nullopt);
    QCOMPARE(section.findChild<QLabel *>(QStringLiteral("sectionTitleLabel"))->text(), title + QStringLiteral(" (1)"));
    QCOMPARE(section.cards().size(), 1);
    QVERIFY(!section.findChild<QWidget *>(QStringLiteral("emptyStateView"))->isVisibleTo(&section));
}

void tst_TicketCard::longColumnBuildsCardsAsItScrolls()
{
    const int total = TicketSectionView::cardBatch * 2 + 7;
    LongColumn column(total);
    TicketSectionView &section = column.section;
    QList<AgileTicket *> &tickets = column.tickets;
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    section.setTickets(tickets, std::nullopt);
    QCOMPARE(section.findChild<QLabel *>(QStringLiteral("sectionTitleLabel"))->text(), QStringLiteral("Backlog (%1)").arg(total));
    // The first screen at once, the rest of the batch in later turns.
    auto *scroll = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"));
    const QMargins margins = scroll->widget()->layout()->contentsMargins();
    int filled = margins.top();
    for (AgileTicketCardView *card : section.cards())
        filled += TicketSectionView::cardHeight(card, scroll->viewport()->width() - margins.left() - margins.right())
                  + scroll->widget()->layout()->spacing();
    QVERIFY2(filled >= scroll->viewport()->height(), qPrintable(QString::number(filled)));
    QVERIFY(section.cards().size() < TicketSectionView::cardBatch);
    QCOMPARE(section.cards().first()->ticket(), tickets.first());
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch);
    QVERIFY(!section.isBuilding());

    // Each scroll to the end builds the next batch, in order, until all are there.
    auto *bar = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->verticalScrollBar();
    int previousEnd = 0;
    for (int expected : {TicketSectionView::cardBatch * 2, total}) {
        QTRY_VERIFY(bar->maximum() > previousEnd); // the last batch is laid out
        previousEnd = bar->maximum();
        bar->setValue(bar->maximum());
        QTRY_COMPARE(section.cards().size(), expected);
    }
    for (int i = 0; i < total; ++i)
        QCOMPARE(section.cards().at(i)->ticket(), tickets.at(i));

    // A new list keeps the batches shown so far and the order it gives.
    std::reverse(tickets.begin(), tickets.end());
    section.setTickets(tickets, std::nullopt);
    QCOMPARE(section.cards().size(), total);
    QCOMPARE(section.cards().first()->ticket(), tickets.first());
}

// The user reaches the end of the cards shown while the batch is still being
// built: the next batch follows once this one is done, though by then the
// list has grown past where the scroll landed.
void tst_TicketCard::scrollToTheEndWhileBuildingBuildsTheNextBatch()
{
    // One card per later turn, so that the batch is still growing when the user scrolls.
    LongColumn column(TicketSectionView::cardBatch * 3, 0);
    TicketSectionView &section = column.section;
    QList<AgileTicket *> &tickets = column.tickets;
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    section.setTickets(tickets, std::nullopt);
    auto *bar = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->verticalScrollBar();
    // One turn at a time until the first cards are laid out.
    while (bar->maximum() == 0)
        QCoreApplication::processEvents();
    QVERIFY(section.isBuilding());
    bar->setValue(bar->maximum());
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch * 2);
    QTRY_VERIFY(!section.isBuilding());
    // Not the batch after: the user has not reached the new end.
    QCoreApplication::processEvents();
    QVERIFY(!section.isBuilding());
    QCOMPARE(section.cards().size(), TicketSectionView::cardBatch * 2);
}

// Each batch joins the end of the column: the cards of the batches before
// keep their place and size, and are sent no move or resize.
void tst_TicketCard::placedCardsStayWhileMoreJoin()
{
    constexpr int batches = 4;
    LongColumn column(TicketSectionView::cardBatch * batches);
    TicketSectionView &section = column.section;
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    section.setTickets(column.tickets, std::nullopt);
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch);
    QTRY_VERIFY(!section.isBuilding());
    auto *bar = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->verticalScrollBar();
    EventCounter events({QEvent::Move, QEvent::Resize});
    for (int b = 2; b <= batches; ++b) {
        const QList<AgileTicketCardView *> placed = section.cards();
        QList<QRect> places;
        for (AgileTicketCardView *card : placed) {
            places.append(card->geometry());
            card->installEventFilter(&events);
        }
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch * b);
        QTRY_VERIFY(!section.isBuilding());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(events.count(), 0);
        for (int i = 0; i < placed.size(); ++i)
            QCOMPARE(placed[i]->geometry(), places[i]);
        const QList<AgileTicketCardView *> cards = section.cards();
        for (int i = int(placed.size()); i < cards.size(); ++i)
            QCOMPARE(cards[i]->geometry().top(), cards[i - 1]->geometry().bottom() + 1 + 10);
        for (AgileTicketCardView *card : placed)
            card->removeEventFilter(&events);
    }
}

// A slice that laid the list out at its old height squeezed every card
// already there and stretched it back once the list grew: each card of the
// column laid out and drawn again in every turn of the build.
void tst_TicketCard::cardsLaidOutKeepTheirSizeWhileTheBatchGrows()
{
    LongColumn column(TicketSectionView::cardBatch, 0);
    TicketSectionView &section = column.section;
    QList<AgileTicket *> &tickets = column.tickets;
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    section.setTickets(tickets, std::nullopt);
    QVERIFY(section.isBuilding());
    const QList<AgileTicketCardView *> firstScreen = section.cards();
    QList<QSize> sizes;
    for (AgileTicketCardView *card : firstScreen)
        sizes.append(card->size());

    EventCounter resizes({QEvent::Resize});
    for (AgileTicketCardView *card : firstScreen)
        card->installEventFilter(&resizes);
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch);
    QTRY_VERIFY(!section.isBuilding());
    QCOMPARE(resizes.count(), 0);
    for (int i = 0; i < firstScreen.size(); ++i)
        QCOMPARE(firstScreen[i]->size(), sizes[i]);
}

// A column building its cards and another window's texts building in the
// same minutes: each turn of the event loop runs the slice of one of them,
// never both, so their budgets never add up in one turn.
void tst_TicketCard::cardsAndTextsNeverShareATurn()
{
    LongColumn column(TicketSectionView::cardBatch, 0);
    QWidget chat;
    MarkdownBuildQueue texts(&chat, std::chrono::nanoseconds(0));
    int textsBuilt = 0;
    column.section.setTickets(column.tickets, std::nullopt);
    QVERIFY(column.section.isBuilding());
    for (int i = 0; i < 20; ++i)
        texts.enqueue(&chat, [&textsBuilt] { ++textsBuilt; });

    const auto [turnsOfCards, turnsOfBoth] =
        turnsShared([&] { return column.section.isBuilding() || texts.pendingCount() > 0; },
                    [] { return workCounts::of(CountedWork::ticketCards); }, [&textsBuilt] { return textsBuilt; });
    QCOMPARE(textsBuilt, 20);
    QVERIFY(turnsOfCards > 1);
    QCOMPARE(turnsOfBoth, 0);
}

// A slice's cards bring a paint (here a slow one, of the scroll bar the
// growing list moves) that runs before the window takes its next input: the
// slice's budget is for the two together. Another queue's slices between the
// column's leave each column slice nothing spent before it to go by, so only
// room kept for its own paint holds that turn to the budget.
void tst_TicketCard::aSliceKeepsRoomForThePaintItBrings()
{
    constexpr qint64 sliceNanos = qint64(TicketSectionView::buildSliceMs) * 1000000;
    constexpr qint64 paintNanos = sliceNanos / 2;
    constexpr int total = TicketSectionView::cardBatch * 2;
    LongColumn column(total);
    TicketSectionView &section = column.section;
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto *bar = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->verticalScrollBar();
    // The longest time from the start of a column's slice (the end of the
    // other queue's before it, or the user's scroll) to the end of the paint
    // after it, by the thread's CPU time.
    struct Turns : QObject
    {
        void columnSliceNext()
        {
            sliceStart = bench::threadCpuNanos();
            cardsAtStart = workCounts::of(CountedWork::ticketCards);
        }
        QScrollBar *bar = nullptr;
        qint64 sliceStart = -1;
        int slicesWithCards = 0;
        quint64 cardsAtStart = 0;
        qint64 longestAfterFirst = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == bar && event->type() == QEvent::Paint && sliceStart >= 0) {
                const qint64 end = bench::threadCpuNanos() + paintNanos;
                while (bench::threadCpuNanos() < end) {
                }
                if (workCounts::of(CountedWork::ticketCards) > cardsAtStart && ++slicesWithCards > 1)
                    longestAfterFirst = std::max(longestAfterFirst, bench::threadCpuNanos() - sliceStart);
            }
            return false;
        }
    } turns;
    turns.bar = bar;
    qApp->installEventFilter(&turns);
    section.setTickets(column.tickets, std::nullopt);
    QVERIFY(section.isBuilding());
    // Another queue's slice between each two of the column's.
    QObject other;
    std::function<void()> between = [&] {
        if (section.isBuilding() || section.cards().size() < total)
            SliceScheduler::shared().post(&other, between);
        turns.columnSliceNext();
    };
    SliceScheduler::shared().post(&other, between);
    // Both batches: the second's slices all have the slice before to go by.
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch);
    QTRY_VERIFY(!section.isBuilding());
    QTRY_VERIFY(bar->maximum() > 0);
    // The scroll, and the card it builds at once, are a turn of their own.
    turns.columnSliceNext();
    bar->setValue(bar->maximum());
    QTRY_COMPARE(section.cards().size(), total);
    QTRY_VERIFY(!section.isBuilding());
    qApp->removeEventFilter(&turns);
    QVERIFY2(turns.slicesWithCards > 2, qPrintable(QString::number(turns.slicesWithCards)));
    // A card's time at most over the budget, well short of the paint's.
    QVERIFY2(turns.longestAfterFirst < sliceNanos + paintNanos / 2,
             qPrintable(QStringLiteral("%1 ms").arg(double(turns.longestAfterFirst) / 1e6)));

    // A slice that finds its column built meanwhile keeps the room for the
    // next one that builds.
    const qint64 room = column.slices.finishNanos;
    QVERIFY(room >= paintNanos);
    const quint64 ran = SliceScheduler::shared().ranCount();
    column.slices.add(&section);
    QTRY_VERIFY(SliceScheduler::shared().ranCount() > ran && SliceScheduler::shared().pendingCount() == 0);
    QCOMPARE(column.slices.finishNanos, room);
}

// A column just shown paints its first screen in the turn after the show:
// a slice run first held that frame back by the cards below the fold.
void tst_TicketCard::theFirstFrameComesBeforeTheCardsBelowIt()
{
    LongColumn column(TicketSectionView::cardBatch);
    TicketSectionView &section = column.section;
    section.setTickets(column.tickets, std::nullopt);
    const qsizetype firstScreen = section.cards().size();
    QVERIFY(section.isBuilding());
    struct FirstPaint : QObject
    {
        TicketSectionView *section = nullptr;
        qsizetype cards = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && cards < 0)
                cards = section->cards().size();
            return false;
        }
    } firstPaint;
    firstPaint.section = &section;
    section.installEventFilter(&firstPaint);
    QTRY_VERIFY(firstPaint.cards >= 0);
    QCOMPARE(firstPaint.cards, firstScreen);
    QTRY_COMPARE(section.cards().size(), TicketSectionView::cardBatch);
}

void tst_TicketCard::autoQueueSwitch()
{
    bool active = true;
    TicketSectionView::Inputs inputs;
    inputs.title = QStringLiteral("Work Queue");
    inputs.isActive = Binding<bool>::to(&active);
    TicketSectionView section(inputs);
    section.show();
    auto *toggle = section.findChild<Switch *>(QStringLiteral("autoQueueSwitch"));
    QVERIFY(toggle->isChecked());
    QVERIFY(toggle->toolTip().startsWith(QLatin1String("AutoQueue is active;")));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!AgileTicketService::isAutoEnqueueEnabled());
    QCOMPARE(toggle->toolTip(),
             QStringLiteral("AutoQueue is inactive; all new tickets will get added to the backlog and await queueing."));
}

// Two boards (two windows) show one setting: a change made on one, or
// anywhere else, shows on both.
void tst_TicketCard::autoQueueSwitchFollowsTheSetting()
{
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, true);
    bool active = true;
    TicketSectionView::Inputs inputs;
    inputs.title = QStringLiteral("Work Queue");
    inputs.isActive = Binding<bool>::to(&active);
    TicketSectionView first(inputs);
    TicketSectionView second(inputs);
    first.show();
    second.show();
    auto *firstSwitch = first.findChild<Switch *>(QStringLiteral("autoQueueSwitch"));
    auto *secondSwitch = second.findChild<Switch *>(QStringLiteral("autoQueueSwitch"));
    QVERIFY(firstSwitch->isChecked() && secondSwitch->isChecked());

    QTest::mouseClick(secondSwitch, Qt::LeftButton);
    QVERIFY(!AgileTicketService::isAutoEnqueueEnabled());
    QVERIFY(!firstSwitch->isChecked());
    QVERIFY(firstSwitch->toolTip().startsWith(QLatin1String("AutoQueue is inactive;")));

    // Removed, the setting is on again, as its default says.
    UserDefaults::standard().remove(AgileTicketService::autoEnqueueKey);
    QVERIFY(firstSwitch->isChecked() && secondSwitch->isChecked());
    QVERIFY(secondSwitch->toolTip().startsWith(QLatin1String("AutoQueue is active;")));
    // Another key leaves them alone.
    UserDefaults::standard().setValue(QStringLiteral("autoFileSelectionEnabled"), false);
    QVERIFY(firstSwitch->isChecked() && secondSwitch->isChecked());
}

void tst_TicketCard::pausedColumnDimsItsCards()
{
    bool active = true;
    TicketSectionView::Inputs inputs;
    inputs.title = QStringLiteral("Work Queue");
    inputs.isActive = Binding<bool>::to(&active);
    TicketSectionView section(inputs);
    section.resize(320, 400);
    const auto ticket = makeTicket();
    section.setTickets({ticket.get()}, std::nullopt);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto *list = section.findChild<QScrollArea *>(QStringLiteral("sectionScroll"));
    auto *badge = section.findChild<QLabel *>(QStringLiteral("inactiveBadge"));
    const auto cardsOpacity = [list] {
        const auto *effect = qobject_cast<QGraphicsOpacityEffect *>(list->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    QVERIFY(!badge->isVisible());
    QCOMPARE(cardsOpacity(), 1.0);

    // The board re-reads its columns after a change of its state.
    active = false;
    section.setTickets({ticket.get()}, std::nullopt);
    QVERIFY(badge->isVisible());
    QVERIFY(qAbs(cardsOpacity() - 0.9) < 1e-6);
    QVERIFY(list->isAncestorOf(section.cards().first()));

    active = true;
    section.setTickets({ticket.get()}, std::nullopt);
    QVERIFY(!badge->isVisible());
    QCOMPARE(cardsOpacity(), 1.0);
}

void tst_TicketCard::dropPayloads_data()
{
    const QUuid id = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    QTest::addColumn<QVariant>("payload");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("upper case") << QVariant(uuidText(id)) << false << true;
    QTest::newRow("lower case") << QVariant(uuidText(id).toLower()) << false << true;
    QTest::newRow("braced") << QVariant("{" + uuidText(id) + "}") << false << false;
    QTest::newRow("garbage") << QVariant(QStringLiteral("not an id")) << false << false;
    QTest::newRow("empty") << QVariant(QString()) << false << false;
    QTest::newRow("not text") << QVariant(QByteArray("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")) << false << false;
    QTest::newRow("no object") << QVariant() << false << false;
    QTest::newRow("paused column") << QVariant(uuidText(id)) << true << false;
}

// The payload arrives on a worker thread, as the platform's loading does; the
// id reaches the column's action on the GUI thread.
void tst_TicketCard::dropPayloads()
{
    QFETCH(QVariant, payload);
    QFETCH(bool, paused);
    QFETCH(bool, delivered);
    bool active = !paused;
    QList<QUuid> dropped;
    QList<bool> onGuiThread;
    TicketSectionView::Inputs inputs;
    inputs.title = QStringLiteral("Work Queue");
    inputs.isActive = Binding<bool>::to(&active);
    inputs.onTicketDropped = [&](const QUuid &id) {
        dropped.append(id);
        onGuiThread.append(QThread::currentThread() == qApp->thread());
    };
    TicketSectionView section(inputs);
    section.show();

    if (paused) {
        auto *data = new QMimeData;
        data->setText(payload.toString());
        QDropEvent drop(QPointF(20, 60), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&section, &drop);
        QVERIFY(!drop.isAccepted());
        QVERIFY(section.findChild<QLabel *>(QStringLiteral("inactiveBadge"))->isVisibleTo(&section));
        delete data;
    } else {
        QtConcurrent::run([&section, payload] { section.droppedStringLoaded(payload); }).waitForFinished();
    }
    // The worker hands the drop to the GUI thread as a queued call.
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(dropped.size(), delivered ? 1 : 0);
    if (delivered) {
        QCOMPARE(dropped.first(), QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
        QVERIFY(onGuiThread.first());
    }
}

DOVERAZ_TEST_MAIN(tst_TicketCard)
#include "tst_TicketCard.moc"
