#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

namespace doveraz {

// An error of the generators' "CreateUtilities" domain: code 1 for a project
// folder that cannot be located (no Documents folder, a name that cannot be a
// folder), 2 for a data model whose names cannot be files, 3 for a project
// folder that already exists, a tool's exit status for a failed tool, 404
// for a missing tool.
class CreateUtilitiesError : public Error
{
public:
    CreateUtilitiesError(int code, QString message);

    static CreateUtilitiesError invalidAppName();
    static CreateUtilitiesError noDocumentsFolder();
    // A generator that would write into a project the user already has.
    static CreateUtilitiesError projectFolderExists();
};

// A failed tool, with what it printed.
class CreateToolError : public CreateUtilitiesError
{
public:
    CreateToolError(int code, QString message, QString standardOutput, QString standardError);

    const QString &standardOutput() const { return m_standardOutput; }
    const QString &standardError() const { return m_standardError; }
    // The message, then on lines of their own the last lines the tool printed.
    QString descriptionWithReason() const;

private:
    QString m_standardOutput;
    QString m_standardError;
};

} // namespace doveraz
