#pragma once

#include "Platform/Foundation/Error.h"

namespace doveraz {

// Why our Xcode project generator refused a project file or could not write
// the project. The message names the file, key or path at fault.
class XcodeProjectGeneratorError : public Error
{
public:
    enum class Kind { unsupportedVersion = 1, unreadableProjectFile, invalidProjectFile, missingSources, writeFailed };

    XcodeProjectGeneratorError(Kind kind, QString message);

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace doveraz
