#pragma once

// For decode tables: whether a JSON text decodes as a wire record.

#include "Platform/Foundation/Json.h"

namespace doveraz::test {

template<typename Record>
bool decodes(const QByteArray &json)
{
    try {
        decodeJsonText<Record>(json);
        return true;
    } catch (const JsonError &) {
        return false;
    }
}

} // namespace doveraz::test
