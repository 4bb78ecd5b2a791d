#pragma once

// What the chat window tests share: an open project (a real git repository)
// in a workspace controller on a real store, the window shown over it, and
// helpers to read its transcript and hold the engine busy.

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Chat/Views/ChatView.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/Screenshot.h"
#include "support/routes/LlmRoutes.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <memory>

namespace doveraz::test {

inline constexpr int chatPatience = 20000; // ms under parallel load
inline const QString chatStreamRoute = QStringLiteral("/llm/chat/stream");
inline const QString editStreamRoute = QStringLiteral("/llm/edit/stream");

class ChatWindowFixture
{
public:
    WorkspaceFixture workspace;
    std::unique_ptr<ProjectFolder> folder;
    std::unique_ptr<QWidget> window;
    QPointer<ChatView> view;

    void start() { workspace.start(); }

    void reset(std::chrono::milliseconds autosave = std::chrono::milliseconds(800))
    {
        window.reset();
        workspace.reset(std::chrono::milliseconds(200), autosave);
        for (const QString &key : {AgileTicketService::autoEnqueueKey, AgileTicketService::unsentEditsKey,
                                   ChatView::autoFileSelectionEnabledKey,
                                   ChatView::autoFileSelectionDepthKey, ChatView::selectedModelKey})
            UserDefaults::standard().remove(key);
        folder = std::make_unique<ProjectFolder>(configText());
        workspace.open(folder->url());
    }

    void finish()
    {
        // The window and its engine go before the store.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        workspace.finish();
        folder.reset();
    }

    WorkspaceController &controller() { return *workspace.controller; }
    TicketChangeLedger &ledger() { return *workspace.ticketLedger; }
    ModelContext &context() { return workspace.container->mainContext(); }
    // The main context leaves a save pending while the store is busy (the log
    // restart after each checkpoint); a record the fixture calls saved is written.
    void saveNow() { test::waitFor(context().saveWhenStoreIsFree()); }
    TestBackend &backend() { return workspace.backend; }
    ChatViewModel &engine() { return *view->viewModel(); }
    Project *project() { return ChatView::currentProject(context(), controller().projectRootURL()); }

    ChatView *show(QSize size = QSize(1200, 900))
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ChatView(controller(), ledger(), window.get());
        layout->addWidget(view);
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the chat window was not exposed");
        return view;
    }

    AgileTicket *addTicket(const QString &title, Project *parent, const QUrl &mainFile,
                           TicketStatus status = TicketStatus::workQueue)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto *ticket = new AgileTicket({.title = title,
                                        .summary = title + QStringLiteral(" summary"),
                                        .creator = QStringLiteral("Ada"),
                                        .creatorId = QUuid::createUuid(),
                                        .assignee = QStringLiteral("Unassigned"),
                                        .status = status,
                                        .mainFile = mainFile,
                                        .createdAt = now,
                                        .updatedAt = now,
                                        .associatedFiles = {mainFile}});
        context().insert(ticket);
        ticket->setParent(parent);
        saveNow();
        return ticket;
    }

    // A chat turn whose reply does not come keeps the engine busy, so queued tickets wait.
    void holdEngine()
    {
        backend().setReply(QStringLiteral("POST"), chatStreamRoute,
                           BackendReply::stream({{sseEvent("{}"), std::chrono::milliseconds(30000)}}));
        engine().confirmFileSelection({}, view->makeViewModelContext());
        QTRY_VERIFY_WITH_TIMEOUT(engine().hasCurrentAIRequest(), chatPatience);
    }

    // A ticket edit whose reply does not come keeps its ticket active.
    void holdEdits()
    {
        backend().setReply(QStringLiteral("POST"), editStreamRoute,
                           BackendReply::stream({{sseEvent("{}"), std::chrono::milliseconds(30000)}}));
    }

    static QStringList texts(const QList<Message> &messages)
    {
        QStringList result;
        for (const Message &message : messages) {
            if (message.content.textValue())
                result.append(*message.content.textValue());
        }
        return result;
    }

    QStringList notices() { return texts(engine().messages()); }

    // The notices that begin with the text.
    QStringList notices(const QString &prefix)
    {
        QStringList result;
        for (const QString &text : notices()) {
            if (text.startsWith(prefix))
                result.append(text);
        }
        return result;
    }

    // Tickets waiting in the engine's queue or running now.
    int queueEntries()
    {
        return int(engine().ticketQueue().size()) + (engine().activeTicketID() ? 1 : 0);
    }
};

template<typename T>
T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

// The open sheet of that type, shown modal over the window.
template<typename Sheet>
Sheet *openSheet(QWidget *root)
{
    for (Sheet *sheet : root->findChildren<Sheet *>()) {
        if (sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

} // namespace doveraz::test
