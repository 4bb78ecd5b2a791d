#include "Platform/UI/ApplicationMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>

namespace doveraz {

namespace {

bool anyWindowShown()
{
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !(widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip))
            return true;
    }
    return false;
}

} // namespace

ApplicationMenu::ApplicationMenu(QMenuBar *bar)
    : QMenu(QApplication::applicationName(), bar)
{
    bar->insertMenu(bar->actions().value(0), this);
    setObjectName(QStringLiteral("applicationMenu"));
    const QString name = QApplication::applicationName();

    m_about = addAction(QStringLiteral("About %1").arg(name));
    m_about->setObjectName(QStringLiteral("aboutAction"));
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, [this] {
        // Over the bar's window (a menu is a window of its own).
        QMessageBox::about(parentWidget() ? parentWidget()->window() : nullptr, QApplication::applicationName(),
                           QStringLiteral("%1 %2").arg(QApplication::applicationName(), QApplication::applicationVersion()));
    });

    m_quitSeparator = addSeparator();
    m_quit = addAction(QStringLiteral("Quit %1").arg(name));
    m_quit->setObjectName(QStringLiteral("quitAction"));
    // Ctrl+Q itself: the standard key of Quit is empty where no desktop
    // theme names it (a bare X server, the offscreen platform).
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [] {
        // Each window closes as by its close button; one that refuses stops it.
        QApplication::closeAllWindows();
        if (!anyWindowShown())
            QCoreApplication::quit();
    });
}

QAction *ApplicationMenu::quitActionOf(const QWidget *window)
{
    const auto *menu = window ? window->findChild<ApplicationMenu *>() : nullptr;
    return menu ? menu->quitAction() : nullptr;
}

void ApplicationMenu::addApplicationAction(QAction *action)
{
    insertAction(m_quitSeparator, action);
}

} // namespace doveraz
