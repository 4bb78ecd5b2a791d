#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>

namespace doveraz {

class ModelContainer;
class SoftwareUpdater;
class TicketChangeLedger;

// The application: its update controller, started at once, its persistent
// store with the store's ticket ledger, and its windows. Every window shows
// its own DoverazAppRoot, with the store's main context and ledger in its
// environment (so every window's ticket services share the ledger), under a menu bar whose application
// menu holds "About Doveraz", "Check for Updates…" and "Quit Doveraz".
class DoverazWrapperApp : public QObject
{
    Q_OBJECT

public:
    // Throws PersistenceError when the store cannot be opened.
    DoverazWrapperApp();
    ~DoverazWrapperApp() override;

    SoftwareUpdater *updaterController() const { return m_updaterController; }
    ModelContainer *modelContainer() const { return m_modelContainer.get(); }
    TicketChangeLedger *ticketLedger() const { return m_ticketLedger.get(); }

    // Opens a new window of the window group and returns it.
    QMainWindow *newWindow();

private:
    SoftwareUpdater *const m_updaterController;
    std::unique_ptr<ModelContainer> m_modelContainer;
    // Of the main context: made after the store, gone before it.
    std::unique_ptr<TicketChangeLedger> m_ticketLedger;
    // The window opened last, which the next one is cascaded from.
    QPointer<QMainWindow> m_lastWindow;
};

} // namespace doveraz
