#pragma once

#include <QDialog>

class QListWidget;

namespace doveraz {

class LLMConversationMessage;
class ModelContext;
template<class T> class LiveQuery;

// The stored conversation turns of every project, oldest first, kept current
// as turns are stored. It closes through its own "Close" button.
class ConversationHistoryView : public QDialog
{
    Q_OBJECT

public:
    explicit ConversationHistoryView(ModelContext &modelContext, QWidget *parent = nullptr);
    ~ConversationHistoryView() override;

    // The listed turns, in the order shown.
    QList<LLMConversationMessage *> messages() const;

private:
    void render();

    LiveQuery<LLMConversationMessage> *m_messages;
    QListWidget *m_list;
};

} // namespace doveraz
