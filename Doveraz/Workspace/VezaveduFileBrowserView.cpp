/*
 * Builds a bare widget with a settings menu button at its top and passes the menu's log-out action
 * to the authentication manager found in the view environment.
 */
#include "Doveraz/Workspace/VezaveduFileBrowserView.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace doveraz {

VezaveduFileBrowserView::VezaveduFileBrowserView(QWidget *parent)
    : QWidget(parent)
    , m_settingsButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("vezaveduFileBrowserView"));

    auto *settingsMenu = new QMenu(m_settingsButton);
    settingsMenu->setObjectName(QStringLiteral("settingsMenu"));
    QAction *logOut = settingsMenu->addAction(QStringLiteral("Log Out"));
    logOut->setObjectName(QStringLiteral("logOutAction"));
    connect(logOut, &QAction::triggered, this, &VezaveduFileBrowserView::logOut);

    m_settingsButton->setObjectName(QStringLiteral("settingsMenuButton"));
    // "&&": a single "&" would mark a shortcut letter.
    m_settingsButton->setText(QStringLiteral("Settings && Tools"));
    // The button has no action of its own, so a press opens the menu at once.
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    m_settingsButton->setMenu(settingsMenu);

    auto *toolbar = new QHBoxLayout;
    // This stretch pushes the button to the far end of the row; the one added below the row keeps
    // it at the top.
    toolbar->addStretch();
    toolbar->addWidget(m_settingsButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addStretch();
}

AuthenticationManager *VezaveduFileBrowserView::authManager() const
{
    return ViewEnvironment::value<AuthenticationManager>(this, AuthenticationManager::environmentKey);
}

void VezaveduFileBrowserView::logOut()
{
    // Looked up at each click, not at construction, when the widget may not be in its window yet;
    // with no manager in the environment the action does nothing.
    if (AuthenticationManager *manager = authManager())
        startDetached(manager->logout(), manager, {});
}

} // namespace doveraz
