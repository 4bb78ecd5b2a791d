#include "Doveraz/Account/AuthenticationView.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Platform/UI/ViewEnvironment.h"

namespace doveraz {

AuthenticationView::AuthenticationView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("authenticationView"));
}

AuthenticationManager *AuthenticationView::authManager() const
{
    return ViewEnvironment::value<AuthenticationManager>(this, AuthenticationManager::environmentKey);
}

} // namespace doveraz
