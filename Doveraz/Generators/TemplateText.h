#pragma once

#include <QHash>
#include <QString>

namespace doveraz::Create {

// A template held in the application's resources (":/templates/…"), as UTF-8
// text. A missing one is a fault of the build: std::logic_error.
QString templateText(const QString &resourcePath);

// The template with every "{{key}}" of values replaced by its value, in one
// pass: a spliced value is never read again, so a name holding "{{…}}" stays
// as it is. Text between braces that names no value is kept.
QString splice(const QString &text, const QHash<QString, QString> &values);

// The text as the inside of a Swift string literal: backslash, quote and
// control characters escaped, so no name can end the literal or interpolate.
QString swiftStringEscaped(const QString &text);

} // namespace doveraz::Create
