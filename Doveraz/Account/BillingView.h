#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"
#include "Doveraz/Account/LLMUsageTotals.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <optional>

class QAction;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace doveraz {

class DashboardHeader;
class LLMRequestEventListModel;

// The usage dashboard: the account's language-model requests from the
// backend's "/llm/events", newest first, with their totals. A sheet of its
// own per opening (present() makes a fresh one), so each opening fetches
// anew. It shows a spinner while it has nothing to show, the error view after
// a failed fetch, the list otherwise.
//
// Fetches may overlap (a refresh during the first one, "Try Again" twice): only
// the one started last writes its outcome, so an older, slower reply never
// replaces a newer one. Once the sheet has closed, a reply touches nothing.
class BillingView : public QDialog
{
    Q_OBJECT

public:
    static constexpr QSize minimumSheetSize{800, 450};
    static const QString endpointPath;

    explicit BillingView(QWidget *parent = nullptr);
    ~BillingView() override;

    // A new window-modal sheet over parent, freed when it closes.
    static BillingView *present(QWidget *parent);

    // Fetches the events; never throws: a failure ends in the error view.
    QCoro::Task<> loadEvents();

    const QList<LLMRequestEvent> &events() const { return m_events; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<LLMRequestEvent> selectedEvent() const { return m_selectedEvent; }
    // The endpoint formed at construction; none when the backend base URL
    // setting cannot form one (each fetch then fails with invalidURL).
    std::optional<QUrl> endpointURL() const { return m_endpointURL; }

    // Dollars and tokens of the stored events, summed once per stored list.
    double totalCost() const { return m_totals.cost(); }
    qint64 totalTokens() const { return m_totals.tokens; }

signals:
    // After any change of what the sheet shows.
    void stateChanged();
    // When a fetch has written its outcome (not when an older one was dropped).
    void fetchFinished();
    // When a fetch's reply came in after a newer fetch or the sheet's close,
    // and was dropped.
    void fetchDropped();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void done(int result) override;

private:
    void startFetch();
    void render();
    void select(int row);
    void showDetail(const LLMRequestEvent &event);

    QList<LLMRequestEvent> m_events;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<LLMRequestEvent> m_selectedEvent;
    std::optional<QUrl> m_endpointURL;
    LLMUsageTotals m_totals;
    quint64 m_fetchGeneration = 0;
    bool m_appeared = false;
    bool m_closed = false;

    QStackedWidget *m_content;
    QWidget *m_loadingView;
    QWidget *m_errorView;
    QLabel *m_errorLabel;
    QWidget *m_listView;
    DashboardHeader *m_header;
    QListView *m_list;
    LLMRequestEventListModel *m_model;
    QAction *m_refresh;
    QPointer<QDialog> m_detailSheet;
};

} // namespace doveraz
