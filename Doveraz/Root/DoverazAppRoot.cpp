/*
 * Shows one screen at a time according to the sign-in state: a progress screen, the sign-in view
 * or the file browser. The constructor puts up the first screen, the first show event starts the
 * session check, and from then on each statusChanged signal swaps the screen. The authentication
 * manager belongs to the root, so it outlives the single screens, and the two real views receive
 * it through ViewEnvironment.
 */
#include "Doveraz/Root/DoverazAppRoot.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/AuthenticationView.h"
#include "Doveraz/Root/VezaveduFileBrowserView.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace doveraz {

namespace {

QWidget *makeConnectingScreen()
{
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("connectingView"));
    auto *progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("connectingProgress"));
    // An equal minimum and maximum turn the bar into a busy indicator, as the length of the check
    // is unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    auto *label = new QLabel(QStringLiteral("Connecting to Doveraz..."));
    label->setObjectName(QStringLiteral("connectingLabel"));
    label->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(screen);
    layout->addStretch();
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    return screen;
}

} // namespace

DoverazAppRoot::DoverazAppRoot(QWidget *parent)
    : QWidget(parent)
    , m_authManager(new AuthenticationManager(this))
    , m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("doverazAppRoot"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(m_authManager, &AuthenticationManager::statusChanged, this, &DoverazAppRoot::showScreenForStatus);
    // The signal reports only later changes, so the current status has to be shown by hand once.
    showScreenForStatus();
}

void DoverazAppRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again, but the session is to be checked
    // once. The flag is set before the start, so a repeated event during the check does nothing.
    if (m_sessionCheckStarted)
        return;
    m_sessionCheckStarted = true;
    // Ends with the check; a root view that goes away takes its manager along,
    // and the manager ignores a late answer.
    startDetached(m_authManager->checkSession(), m_authManager, {});
}

// Builds a new screen on every call, even for an unchanged status, so whatever the old screen held
// is lost.
void DoverazAppRoot::showScreenForStatus()
{
    QWidget *screen = nullptr;
    switch (m_authManager->status()) {
    case AuthStatus::loading:
        // The progress screen does not get the manager.
        screen = makeConnectingScreen();
        break;
    case AuthStatus::unauthenticated:
        screen = new AuthenticationView;
        // Set before the view enters the layout, so the manager is in place by the time the view
        // is shown.
        ViewEnvironment::setValue(screen, AuthenticationManager::environmentKey, m_authManager);
        break;
    case AuthStatus::authenticated:
        screen = new VezaveduFileBrowserView;
        ViewEnvironment::setValue(screen, AuthenticationManager::environmentKey, m_authManager);
        break;
    }
    if (m_screen) {
        m_layout->removeWidget(m_screen);
        // Its own signal may be running (the workspace's "Log Out").
        m_screen->deleteLater();
    }
    m_screen = screen;
    // The layout makes the screen a child of this widget, which from here on owns it.
    m_layout->addWidget(screen);
    m_layout->setCurrentWidget(screen);
}

} // namespace doveraz
