#include "DoverazWrapper/DoverazWrapperApp.h"

#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Root/DoverazAppRoot.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "DoverazWrapper/CheckForUpdatesView.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ApplicationMenu.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Platform/UI/WindowPlacement.h"
#include "Platform/Updates/SoftwareUpdater.h"

#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QVersionNumber>

namespace doveraz {

namespace {

// Marks the windows this application opened.
constexpr const char *windowMarker = "_doveraz_window";
constexpr QSize usualWindowSize(1200, 800);

} // namespace

DoverazWrapperApp::DoverazWrapperApp()
    : m_updaterController(new SoftwareUpdater(QVersionNumber::fromString(QApplication::applicationVersion()), this))
    , m_modelContainer(makeDoverazModelContainer())
    , m_ticketLedger(std::make_unique<TicketChangeLedger>(m_modelContainer->mainContext()))
{
    m_updaterController->start();
    // Sheets too stay on the screen, whatever size they ask for.
    QApplication::instance()->installEventFilter(new DialogsOnScreen(this));
}

// Windows still open hold the store's context and ledger in their environment
// (a chat window going hands its tickets back to the Backlog through the
// ledger): they go first.
DoverazWrapperApp::~DoverazWrapperApp()
{
    QList<QPointer<QMainWindow>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(widget); window && window->property(windowMarker).toBool())
            windows.append(window);
    }
    qDeleteAll(windows);
}

QMainWindow *DoverazWrapperApp::newWindow()
{
    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QApplication::applicationName());
    window->resize(usualWindowSize);
    window->setProperty(windowMarker, true);
    auto *root = new DoverazAppRoot;
    ViewEnvironment::setValue(root, ViewEnvironment::modelContextKey, &m_modelContainer->mainContext());
    ViewEnvironment::setValue(root, TicketChangeLedger::environmentKey, m_ticketLedger.get());
    window->setCentralWidget(root);

    auto *applicationMenu = new ApplicationMenu(window->menuBar());
    applicationMenu->addApplicationAction(new CheckForUpdatesView(m_updaterController, applicationMenu));

    QMenu *fileMenu = window->menuBar()->addMenu(QStringLiteral("File"));
    QAction *newWindowAction = fileMenu->addAction(QStringLiteral("New Window"));
    newWindowAction->setObjectName(QStringLiteral("newWindowAction"));
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, [this] { newWindow(); });

    // Inside the screen's free area, below and right of the window opened
    // last, no larger than fits: none of it (the toolbar's end with its
    // settings above all) off screen.
    placeNewWindow(window, usualWindowSize, m_lastWindow);
    window->show();
    m_lastWindow = window;
    return window;
}

} // namespace doveraz
