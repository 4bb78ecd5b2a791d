#pragma once

#include <QWidget>

class QStackedLayout;

namespace doveraz {

class AuthenticationManager;

// The content of every window: it owns the window's AuthenticationManager,
// checks the stored session when first shown and shows "Connecting to
// Doveraz..." while loading, then the sign-in screen or the workspace by the
// manager's status. Both screens find the manager in their view environment.
class DoverazAppRoot : public QWidget
{
    Q_OBJECT

public:
    explicit DoverazAppRoot(QWidget *parent = nullptr);

    AuthenticationManager *authManager() const { return m_authManager; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showScreenForStatus();

    AuthenticationManager *m_authManager;
    QStackedLayout *m_layout;
    QWidget *m_screen = nullptr;
    bool m_sessionCheckStarted = false;
};

} // namespace doveraz
