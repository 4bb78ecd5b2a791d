/*
 * Caches the updater's ability to check and passes changes on to its own listeners.
 */
#include "DoverazWrapper/CheckForUpdatesViewModel.h"

#include "Platform/Updates/SoftwareUpdater.h"

namespace doveraz {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(SoftwareUpdater *updater, QObject *parent)
    : QObject(parent)
{
    connect(updater, &SoftwareUpdater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::setCanCheckForUpdates);
    setCanCheckForUpdates(updater->canCheckForUpdates());
}

void CheckForUpdatesViewModel::setCanCheckForUpdates(bool canCheck)
{
    // Repeated values stop here, so the signal means a real change; an initial false emits
    // nothing.
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace doveraz
