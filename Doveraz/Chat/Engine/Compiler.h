#pragma once

#include "Doveraz/Chat/Engine/ShellRunner.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace doveraz {

// Receives a check's full output and its error lines; empty error lines mean the check passed.
using CompileCompletion = std::function<void(const QString &output, const QStringList &errorLines)>;

// A build check of a project folder.
class Compiler
{
public:
    virtual ~Compiler();

    // Returns at once. The completion is called later, exactly once, on the
    // application's main thread. Cancelling cancel ends the check early.
    virtual void compile(const QString &rootURL, CompileCompletion completion,
                         const CancellationToken &cancel = CancellationToken()) const = 0;

    // The text the chat engine shows in its status and console lines.
    virtual QString description() const = 0;
};

} // namespace doveraz
