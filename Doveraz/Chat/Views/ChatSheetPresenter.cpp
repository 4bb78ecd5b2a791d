/*
 * Shows the chat's sheets over a window and keeps the engine's flags in step with them. The file
 * chooser follows the engine's showingFilePicker flag: its buttons change the flag, and
 * presentFileChooser reacts to the change by opening or ending the sheet. The ticket sheets are
 * made by the caller and remembered here so that they can be closed later. A created ticket is
 * first announced in the transcript and then set as the engine's last-created ticket.
 */
#include "Doveraz/Chat/Views/ChatSheetPresenter.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Doveraz/Workspace/FileChooserSheet.h"

#include <QDialog>
#include <QWidget>

namespace doveraz {

ChatSheetPresenter::ChatSheetPresenter(ChatViewModel *engine, QWidget *window, ContextProvider context)
    : QObject(window)
    , m_engine(engine)
    , m_window(window)
    , m_context(std::move(context))
{
    connect(m_engine, &ChatViewModel::showingFilePickerChanged, this, &ChatSheetPresenter::presentFileChooser);
    // Hits and selection can change while the chooser is open; rendering again makes it show the
    // engine's current values.
    connect(m_engine, &ChatViewModel::semanticHitsChanged, this, [this] {
        if (m_fileChooser)
            m_fileChooser->render();
    });
    connect(m_engine, &ChatViewModel::fileSelectionChanged, this, [this] {
        if (m_fileChooser)
            m_fileChooser->render();
    });
}

void ChatSheetPresenter::presentFileChooser()
{
    if (!m_engine->showingFilePicker()) {
        FileChooserSheet::endPresentation(m_fileChooser);
        return;
    }
    // The flag may be announced as true again while the chooser is open; a second sheet must not
    // be presented.
    if (m_fileChooser)
        return;
    QPointer<ChatViewModel> engine(m_engine);
    FileChooserSheet *sheet = FileChooserSheet::present(m_fileChooser, m_window, [this, engine] {
        FileChooserSheet::Inputs inputs;
        // The setter is empty because the hits are the engine's result and the sheet may only read
        // them. The selection below is written back.
        inputs.hits = {[engine] { return engine ? engine->semanticHits() : QList<FileChooserSheet::Hit>(); },
                       [](const QList<FileChooserSheet::Hit> &) {}};
        inputs.selection = {[engine] { return engine ? engine->fileSelection() : QSet<QUrl>(); },
                            [engine](const QSet<QUrl> &selection) {
                                if (engine)
                                    engine->setFileSelection(selection);
                            }};
        // The files come from the engine's selection, not from the sheet, which the cleared flag
        // dismisses. They come out of a set, so their order is not fixed. The context is fetched
        // at this moment rather than when the sheet opened.
        inputs.onConfirm = [this] {
            m_engine->setShowingFilePicker(false);
            const QList<QUrl> files = m_engine->fileSelection().values();
            m_engine->confirmFileSelection(files, m_context());
        };
        inputs.onCancel = [this] { m_engine->setShowingFilePicker(false); };
        return inputs;
    });
    // Closed from outside (the window manager): the engine's flag follows.
    connect(sheet, &QDialog::finished, this, [engine] {
        if (engine && engine->showingFilePicker())
            engine->setShowingFilePicker(false);
    });
}

void ChatSheetPresenter::presentSheet(QDialog *sheet, std::function<void()> onFinished)
{
    // Blocks input to the sheet's parent window and its ancestors, not to the whole application.
    // The dialog deletes itself once closed, so a pointer kept to it must be a guarded one.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Closed from outside (Escape, the window manager): the engine's flag follows.
    if (onFinished)
        connect(sheet, &QDialog::finished, this, std::move(onFinished));
    // open() returns at once, so the result arrives only through finished, which has to be
    // connected before this.
    sheet->open();
}

void ChatSheetPresenter::dismissCreateTicketSheet()
{
    if (!m_createTicketSheet)
        return;
    // With these connections cut, rejecting the sheet runs no handler of the window or of this
    // presenter.
    m_createTicketSheet->disconnect(m_window);
    m_createTicketSheet->disconnect(this);
    m_createTicketSheet->done(QDialog::Rejected);
}

void ChatSheetPresenter::presentCreateTicketSheet(CreateAgileTicketSheet *sheet)
{
    m_createTicketSheet = sheet;
    presentSheet(sheet, {});
}

void ChatSheetPresenter::closeCreateTicketSheet()
{
    if (!m_createTicketSheet)
        return;
    // The member is cleared before done(), so a finished handler that comes back into this class
    // finds no sheet and cannot close it twice. Unlike dismissCreateTicketSheet, the connections
    // stay and the handlers see Accepted.
    QDialog *sheet = m_createTicketSheet;
    m_createTicketSheet.clear();
    sheet->done(QDialog::Accepted);
}

void ChatSheetPresenter::dismissPendingTicketsSheet()
{
    // The connections stay in place here, so the finished handler from presentPendingTicketsSheet
    // runs and clears the engine's flag if it is still set.
    if (m_pendingTicketsSheet)
        m_pendingTicketsSheet->done(QDialog::Rejected);
}

void ChatSheetPresenter::presentPendingTicketsSheet(PendingAgileTicketSheet *sheet)
{
    m_pendingTicketsSheet = sheet;
    presentSheet(sheet, [engine = QPointer<ChatViewModel>(m_engine)] {
        if (engine && engine->showingPendingTicketsSheet())
            engine->setShowingPendingTicketsSheet(false);
    });
}

void ChatSheetPresenter::ticketCreatedFromMessage(AgileTicket *ticket)
{
    if (!ticket)
        return;
    // The notice goes first, so it is already appended when the engine announces the new ticket.
    postNotice(createdFromMessageNotice(ticket->title()));
    m_engine->setLastCreatedTicket(ticket);
}

void ChatSheetPresenter::ticketsCreatedFromSuggestions(const QList<AgileTicket *> &tickets)
{
    // Each ticket is handed to the board on its own, so every one of them is
    // filed (the board sees each value of the last-created ticket as it is set).
    for (AgileTicket *created : tickets) {
        // A null entry is skipped and the remaining tickets are still handled.
        if (!created)
            continue;
        postNotice(createdFromSuggestionNotice(created->title()));
        m_engine->setLastCreatedTicket(created);
    }
}

QString ChatSheetPresenter::createdFromMessageNotice(const QString &title)
{
    // The title is inserted as given: "Fix login" becomes "Created ticket 'Fix login' from
    // message."
    return QStringLiteral("Created ticket '") + title + QStringLiteral("' from message.");
}

QString ChatSheetPresenter::createdFromSuggestionNotice(const QString &title)
{
    return QStringLiteral("Created ticket '") + title + QStringLiteral("' from suggestion.");
}

void ChatSheetPresenter::postNotice(const QString &text)
{
    m_engine->appendMessage(Message::text(false, text));
}

} // namespace doveraz
