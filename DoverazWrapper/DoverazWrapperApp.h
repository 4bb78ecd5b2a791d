#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>

namespace doveraz {

class ModelContainer;
class SoftwareUpdater;

// The application: its update controller, started at once, its persistent
// store and its windows. Every window shows its own DoverazAppRoot, with the
// store's main context in its environment, under a menu bar whose application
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

    // Opens a new window of the window group and returns it.
    QMainWindow *newWindow();

private:
    SoftwareUpdater *const m_updaterController;
    std::unique_ptr<ModelContainer> m_modelContainer;
    // The window opened last, which the next one is cascaded from.
    QPointer<QMainWindow> m_lastWindow;
};

} // namespace doveraz
