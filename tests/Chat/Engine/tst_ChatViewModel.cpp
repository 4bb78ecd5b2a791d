#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_ChatViewModel : public QObject
{
    Q_OBJECT

private slots:
    void freshEngine();
    void cancelWithoutRequest();
};

void tst_ChatViewModel::freshEngine()
{
    const ChatViewModel engine;
    QVERIFY(engine.messages().isEmpty());
    QVERIFY(engine.composedMessage().isEmpty());
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(engine.streamReasoningText().isEmpty());
    QVERIFY(engine.semanticHits().isEmpty());
    QVERIFY(engine.fileSelection().isEmpty());
    QVERIFY(!engine.showingFilePicker());
    QVERIFY(!engine.pendingUserPrompt());
    QVERIFY(engine.ticketQueue().isEmpty());
    QVERIFY(!engine.activeTicketID() && !engine.activeTicketTitle());
    QVERIFY(!engine.completedTicketID() && !engine.completedTicketSummary());
    QVERIFY(engine.completedTicketDiffs().isEmpty());
    QVERIFY(!engine.failedTicketID() && !engine.failedTicketMessage());
    QCOMPARE(engine.failureEventNonce(), 0);
    QVERIFY(!engine.lastCreatedTicket());
    QVERIFY(engine.pendingSuggestedTickets().isEmpty());
    QVERIFY(!engine.showingPendingTicketsSheet());
    QVERIFY(!engine.hasCurrentAIRequest());
}

void tst_ChatViewModel::cancelWithoutRequest()
{
    ChatViewModel engine;
    QSignalSpy busy(&engine, &ChatViewModel::isProcessingAIChanged);
    engine.cancelCurrentRequest(ChatViewModelContext());
    QVERIFY(engine.messages().isEmpty());
    QVERIFY(engine.streamReasoningText().isEmpty());
    QVERIFY(!engine.isProcessingAI());
    QCOMPARE(busy.size(), 0);
    QVERIFY(!engine.hasCurrentAIRequest());
}

DOVERAZ_TEST_MAIN(tst_ChatViewModel)
#include "tst_ChatViewModel.moc"
