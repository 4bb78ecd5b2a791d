#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace doveraz {

// Byte values as the backend exchanges them: base64url (RFC 4648, section 5).
// Encoding writes no "=" padding. Decoding maps "-" and "_" to "+" and "/",
// pads to a multiple of four and decodes strictly, so it also takes standard
// base64 with or without padding; any other character (white space included),
// misplaced padding or a length that no padding can repair gives nothing.
QString encodeBase64URL(const QByteArray &bytes);
std::optional<QByteArray> decodeBase64URL(const QString &text);

} // namespace doveraz
