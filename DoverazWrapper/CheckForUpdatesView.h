#pragma once

#include <QAction>

namespace doveraz {

class CheckForUpdatesViewModel;
class SoftwareUpdater;

// The "Check for Updates…" command: asks the updater for a check the user
// requested, and is enabled only while a check is possible.
class CheckForUpdatesView : public QAction
{
    Q_OBJECT

public:
    CheckForUpdatesView(SoftwareUpdater *updater, QObject *parent = nullptr);

    CheckForUpdatesViewModel *checkForUpdatesViewModel() const { return m_viewModel; }

private:
    SoftwareUpdater *const m_updater;
    CheckForUpdatesViewModel *m_viewModel;
};

} // namespace doveraz
