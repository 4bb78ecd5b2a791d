#pragma once

#include "Doveraz/Chat/Engine/Compiler.h"

#include <QString>

#include <memory>

namespace doveraz {

// A build check and the folder it runs in (the project root joined with the
// configuration entry's root).
struct ProjectCompiler
{
    std::shared_ptr<const Compiler> compiler;
    QString rootURL;
};

} // namespace doveraz
