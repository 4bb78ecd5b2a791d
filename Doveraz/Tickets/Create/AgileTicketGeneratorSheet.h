#pragma once

#include <QDialog>
#include <QList>

#include <functional>

class QPlainTextEdit;

namespace doveraz {

class AgileTicket;

// The sheet that builds tickets in batches and hands them to onGenerate,
// built in memory (owned by the sheet, stored by nobody) in the Backlog. It
// dismisses itself after onGenerate and after Cancel.
//
// An interim form: one ticket per line of text; building them from the
// project's file tags comes with the ticket-creation work, in place.
class AgileTicketGeneratorSheet : public QDialog
{
    Q_OBJECT

public:
    explicit AgileTicketGeneratorSheet(std::function<void(const QList<AgileTicket *> &)> onGenerate,
                                       QWidget *parent = nullptr);

private:
    void generate();

    std::function<void(const QList<AgileTicket *> &)> m_onGenerate;
    QPlainTextEdit *m_lines;
};

} // namespace doveraz
