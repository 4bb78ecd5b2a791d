/*
 * Fills in the static application properties that Qt reads for a default-constructed QSettings, so
 * settings access must come after it.
 */
#include "Platform/Foundation/AppIdentity.h"

#include <QCoreApplication>

namespace doveraz {

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Doveraz"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.yourapp"));
    QCoreApplication::setApplicationName(QStringLiteral("Doveraz"));
}

} // namespace doveraz
