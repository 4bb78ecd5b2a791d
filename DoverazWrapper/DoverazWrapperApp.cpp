#include "DoverazWrapper/DoverazWrapperApp.h"

#include "Doveraz/App/DoverazAppRoot.h"
#include "DoverazWrapper/CheckForUpdatesView.h"
#include "Platform/Updates/SoftwareUpdater.h"

#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QVersionNumber>

namespace doveraz {

DoverazWrapperApp::DoverazWrapperApp()
    : m_updaterController(new SoftwareUpdater(QVersionNumber::fromString(QApplication::applicationVersion()), this))
{
    m_updaterController->start();
}

DoverazWrapperApp::~DoverazWrapperApp() = default;

QMainWindow *DoverazWrapperApp::newWindow()
{
    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QApplication::applicationName());
    window->resize(1200, 800);
    window->setCentralWidget(new DoverazAppRoot);
    // The persistent store's model context is attached to the root view here
    // once the store exists (ViewEnvironment on the DoverazAppRoot).

    QMenu *applicationMenu = window->menuBar()->addMenu(QApplication::applicationName());
    applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    QAction *about = applicationMenu->addAction(QStringLiteral("About %1").arg(QApplication::applicationName()));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, window, [window] {
        QMessageBox::about(window, QApplication::applicationName(),
                           QStringLiteral("%1 %2").arg(QApplication::applicationName(), QApplication::applicationVersion()));
    });
    applicationMenu->addAction(new CheckForUpdatesView(m_updaterController, applicationMenu));

    QMenu *fileMenu = window->menuBar()->addMenu(QStringLiteral("File"));
    QAction *newWindowAction = fileMenu->addAction(QStringLiteral("New Window"));
    newWindowAction->setObjectName(QStringLiteral("newWindowAction"));
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, [this] { newWindow(); });

    window->show();
    return window;
}

} // namespace doveraz
