/*
 * Walks one path through the real widgets: project files go into the fixture's store, a tag is put
 * on two of them, and the board's generator turns that tag into tickets. The board reads its model
 * context and ledger from the window's environment, so both are set before the board is built.
 * Each stage hands its result to the next through the store, and the checks follow the tickets
 * from the Backlog cards to the server's recorded POSTs and the onAddToBacklog callback. Loading,
 * generating and uploading finish in later event loop turns, so those results are polled and not
 * read once.
 */
#include "Doveraz/Cache/ModelsCacheSheet.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Tickets/TicketFixture.h"
#include "support/GeneratorTagRows.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Upper limit in milliseconds for the waits that cover generating and uploading. A polled check
// returns as soon as it holds, so the full time is spent only on a failure.
constexpr int waitMs = 20000;

} // namespace

// What a new user does: tags two files in the cache sheet, opens the batch
// generator from the board's Backlog, ticks the tag, generates; the tickets
// are stored, sent to the backend and shown in the Backlog.
class tst_AgileTicketGeneratorTryout : public QObject
{
    Q_OBJECT

    TicketFixture f;

private slots:
    void initTestCase() { f.start(); }
    void init() { f.reset(); }
    void cleanup() { f.finish(); }

    void tagThenGenerateFromTheBoard();
};

void tst_AgileTicketGeneratorTryout::tagThenGenerateFromTheBoard()
{
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    const QUrl root = QUrl(f.project->urlString());
    // README.md is the control: it is never tagged, so a third ticket would show that the
    // generator took in more than the tag's files.
    for (const QString &name : {QStringLiteral("Cart.swift"), QStringLiteral("Shop.swift"), QStringLiteral("README.md")}) {
        auto *file = new ProjectFile(QUuid::createUuid(), name, f.project->urlString() + name, std::nullopt);
        file->setParent(f.project);
        f.context().insert(file);
    }
    // Saved before the cache sheet opens, because that sheet loads its files from the store.
    f.saveNow();

    QWidget window;
    ViewEnvironment::setValue(&window, ViewEnvironment::modelContextKey, &f.context());
    ViewEnvironment::setValue(&window, TicketChangeLedger::environmentKey, &f.ledger());
    ProjectRootURLKey::publish(&window)->setValue(root);
    auto *layout = new QVBoxLayout(&window);
    AgileTicketPaneView::Inputs inputs;
    inputs.project = f.project;
    QStringList routed;
    inputs.onAddToBacklog = [&routed](AgileTicket *t) { routed.append(t->title()); };
    auto *board = new AgileTicketPaneView(inputs, &window);
    layout->addWidget(board);
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Tag Cart and Shop "checkout" in the cache sheet.
    {
        ModelsCacheSheet cache(root, f.context(), &window);
        cache.resize(760, 720);
        cache.show();
        QTRY_VERIFY(!cache.isLoading());   // the sheet reads the store on a worker
        // Searches the sheet afresh on each call, which lets the polling below see cards that were
        // added since the last try.
        const auto checkoutCards = [&cache] {
            QList<QWidget *> cards;
            for (QWidget *card : cache.findChildren<QWidget *>("fileCard")) {
                const QString name = card->property("fileName").toString();
                if (name == "Cart.swift" || name == "Shop.swift")
                    cards.append(card);
            }
            return cards;
        };
        // The list may build its cards over a few turns.
        QTRY_COMPARE(checkoutCards().size(), 2);
        for (QWidget *card : checkoutCards()) {
            card->findChild<QLineEdit *>("tagInput")->setText("checkout");
            card->findChild<QPushButton *>("addTagsButton")->click();
        }
        cache.findChild<QPushButton *>("doneButton")->click();
    }
    const QList<FileTag *> stored = f.context().fetch<FileTag>();
    // Both cards were given the same text, so the second one has to join the existing tag: one
    // FileTag with two files, not two tags with one each.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->files().size(), 2);

    // The Backlog's batch button opens the generator.
    board->section(TicketStatus::backlog)->findChild<QToolButton *>("batchButton")->click();
    // The cast gives null both for no sheet and for a sheet of another type, so this waits for the
    // generator itself.
    QTRY_VERIFY(qobject_cast<AgileTicketGeneratorSheet *>(board->openSheet()));
    auto *sheet = qobject_cast<AgileTicketGeneratorSheet *>(board->openSheet());
    QTRY_VERIFY(!sheet->isLoading());
    QCOMPARE(sheet->findChild<QLabel *>("projectLabel")->text(), QString("Project: Board"));
    const QWidget *singleTagPage = sheet->findChild<QWidget *>("singleTagPage");
    QCOMPARE(test::tagRowNames(singleTagPage), QStringList{"checkout"});
    test::clickTagRow(singleTagPage, test::tagRow(singleTagPage, "checkout"));
    test::maybeSaveScreenshot(sheet, "AgileTicketGeneratorTryout-sheet.png");
    sheet->findChild<QPushButton *>("generateButton")->click();

    const auto backlogTitles = [board] {
        QStringList titles;
        for (const AgileTicketCardView *card : board->section(TicketStatus::backlog)->cards())
            titles.append(card->ticket()->title());
        titles.sort();
        return titles;
    };
    QTRY_COMPARE_WITH_TIMEOUT(backlogTitles(), (QStringList{"Update Cart", "Update Shop"}), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 2, waitMs);
    // Each stored ticket is routed once its upload has finished.
    const auto routedTitles = [&routed] {
        // Sorts a copy, as the two uploads may finish in either order.
        QStringList titles = routed;
        titles.sort();
        return titles;
    };
    QTRY_COMPARE_WITH_TIMEOUT(routedTitles(), (QStringList{"Update Cart", "Update Shop"}), waitMs);
    QTRY_VERIFY(!board->openSheet());
    // The cards were compared by title only, so status and creator are checked on the project's
    // own tickets.
    for (const AgileTicket *ticket : f.project->tickets()) {
        QCOMPARE(ticket->status(), TicketStatus::backlog);
        QCOMPARE(ticket->creator(), QString("Doveraz"));
        QVERIFY(ticket->creatorId());
    }
    test::maybeSaveScreenshot(&window, "AgileTicketGeneratorTryout-board.png");
}

DOVERAZ_TEST_MAIN(tst_AgileTicketGeneratorTryout)
#include "tst_AgileTicketGeneratorTryout.moc"
