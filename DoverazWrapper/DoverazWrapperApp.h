#pragma once

#include <QObject>

class QMainWindow;

namespace doveraz {

class SoftwareUpdater;

// The application: its update controller, started at once, and its windows.
// Every window shows its own DoverazAppRoot under a menu bar whose application
// menu holds "About Doveraz" and then "Check for Updates…".
class DoverazWrapperApp : public QObject
{
    Q_OBJECT

public:
    DoverazWrapperApp();
    ~DoverazWrapperApp() override;

    SoftwareUpdater *updaterController() const { return m_updaterController; }

    // Opens a new window of the window group and returns it.
    QMainWindow *newWindow();

private:
    SoftwareUpdater *const m_updaterController;
};

} // namespace doveraz
