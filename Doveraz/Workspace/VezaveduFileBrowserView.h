#pragma once

#include <QWidget>

class QToolButton;

namespace doveraz {

class AuthenticationManager;

// The project workspace shown after sign-in. It takes the window's
// AuthenticationManager (and the store's model context) from the view
// environment. Its "Settings & Tools" menu holds "Log Out".
class VezaveduFileBrowserView : public QWidget
{
    Q_OBJECT

public:
    explicit VezaveduFileBrowserView(QWidget *parent = nullptr);

    AuthenticationManager *authManager() const;

private:
    void logOut();

    QToolButton *m_settingsButton;
};

} // namespace doveraz
