/*
 * Builds errors for the generators, pairing fixed codes with messages, and keeps a failed tool's
 * output so that descriptionWithReason can add the telling part of it to the message.
 */
#include "Doveraz/Generators/CreateUtilitiesError.h"

#include "Doveraz/Generators/Create.h"

namespace doveraz {

CreateUtilitiesError::CreateUtilitiesError(int code, QString message)
    : Error(QStringLiteral("CreateUtilities"), code, std::move(message))
{
}

CreateUtilitiesError CreateUtilitiesError::invalidAppName()
{
    return CreateUtilitiesError(1, QStringLiteral("Invalid app name, cannot locate folder URL."));
}

// Shares code 1 with invalidAppName, so the message is what tells the two apart.
CreateUtilitiesError CreateUtilitiesError::noDocumentsFolder()
{
    return CreateUtilitiesError(1, QStringLiteral("Could not locate the Documents directory."));
}

CreateUtilitiesError CreateUtilitiesError::projectFolderExists()
{
    return CreateUtilitiesError(3, QStringLiteral("Project folder already exists"));
}

CreateToolError::CreateToolError(int code, QString message, QString standardOutput, QString standardError)
    : CreateUtilitiesError(code, std::move(message))
    , m_standardOutput(std::move(standardOutput))
    , m_standardError(std::move(standardError))
{
}

QString CreateToolError::descriptionWithReason() const
{
    const QString reason = Create::toolReason(m_standardOutput, m_standardError);
    // Without a reason the newline is left out too, so no blank line trails the message.
    return reason.isEmpty() ? description() : description() + QLatin1Char('\n') + reason;
}

} // namespace doveraz
