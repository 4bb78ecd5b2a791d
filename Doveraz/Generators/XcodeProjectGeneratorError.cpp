#include "Doveraz/Generators/XcodeProjectGeneratorError.h"

namespace doveraz {

XcodeProjectGeneratorError::XcodeProjectGeneratorError(Kind kind, QString message)
    : Error(QStringLiteral("Doveraz.XcodeProjectGeneratorError"), int(kind), std::move(message))
    , m_kind(kind)
{
}

} // namespace doveraz
