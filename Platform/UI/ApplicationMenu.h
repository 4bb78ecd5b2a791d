#pragma once

#include <QMenu>

class QAction;
class QMenuBar;

namespace doveraz {

// The application menu that heads a desktop application's menu bar: "About
// <name>" first, the application's own items after it, and "Quit <name>"
// (Ctrl+Q) last. Quit closes every window as its close button does, so each
// one keeps what it holds (a window saves its dirty document as it closes),
// then ends the application; a window that refuses to close keeps it running.
class ApplicationMenu : public QMenu
{
    Q_OBJECT

public:
    // Heads bar; the About box shows over the bar's window.
    explicit ApplicationMenu(QMenuBar *bar);

    // Adds action after the items added before it, ahead of Quit.
    void addApplicationAction(QAction *action);

    QAction *aboutAction() const { return m_about; }
    QAction *quitAction() const { return m_quit; }

    // The Quit action of the application menu in window's menu bar; null when
    // it has none. A dialog over the window adds it to have Ctrl+Q too.
    static QAction *quitActionOf(const QWidget *window);

private:
    QAction *m_about;
    QAction *m_quitSeparator;
    QAction *m_quit;
};

} // namespace doveraz
