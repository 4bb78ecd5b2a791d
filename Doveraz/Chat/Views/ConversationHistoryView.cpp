#include "Doveraz/Chat/Views/ConversationHistoryView.h"

#include "Doveraz/Model/LLMConversationMessage.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/SortDescriptor.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

ConversationHistoryView::ConversationHistoryView(ModelContext &modelContext, QWidget *parent)
    : QDialog(parent)
    , m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("conversationHistoryView"));
    setWindowTitle(QStringLiteral("History"));
    setMinimumSize(500, 400);

    FetchDescriptor oldestFirst;
    oldestFirst.sortBy.append(SortDescriptor::forward(QStringLiteral("dateSent")));
    m_messages = new LiveQuery<LLMConversationMessage>(modelContext, oldestFirst, this);
    connect(m_messages, &LiveQueryBase::changed, this, &ConversationHistoryView::render);

    auto *title = new QLabel(QStringLiteral("History"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_list->setObjectName(QStringLiteral("conversationHistoryList"));
    m_list->setWordWrap(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeHistoryButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    render();
}

ConversationHistoryView::~ConversationHistoryView() = default;

QList<LLMConversationMessage *> ConversationHistoryView::messages() const
{
    return m_messages->results();
}

void ConversationHistoryView::render()
{
    m_list->clear();
    // List items show their text as plain text: a turn's markup stays text.
    for (const LLMConversationMessage *message : m_messages->results())
        m_list->addItem(message->role() + QStringLiteral(": ") + message->message());
}

} // namespace doveraz
