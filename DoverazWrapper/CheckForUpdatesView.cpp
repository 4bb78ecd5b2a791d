/*
 * Ties a menu action to the updater: the view model drives its enabled state, and triggering it
 * calls the updater directly.
 */
#include "DoverazWrapper/CheckForUpdatesView.h"

#include "DoverazWrapper/CheckForUpdatesViewModel.h"
#include "Platform/Updates/SoftwareUpdater.h"

namespace doveraz {

CheckForUpdatesView::CheckForUpdatesView(SoftwareUpdater *updater, QObject *parent)
    : QAction(QStringLiteral("Check for Updates…"), parent)
    , m_updater(updater)
    , m_viewModel(new CheckForUpdatesViewModel(updater, this))
{
    setObjectName(QStringLiteral("checkForUpdatesAction"));
    setMenuRole(QAction::ApplicationSpecificRole);
    // Read once here because the view model took its first value in its constructor, before the
    // connection below existed.
    setEnabled(m_viewModel->canCheckForUpdates());
    connect(m_viewModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(this, &QAction::triggered, m_updater, &SoftwareUpdater::checkForUpdates);
}

} // namespace doveraz
