#pragma once

#include <QByteArray>
#include <QString>

namespace doveraz::Create::iOS {

// The project.yml of a generated iOS app for a trimmed project name, written
// by libyaml's emitter in a fixed key order: the name as the project, the
// single application target and its sources folder, whose bundle
// identifier is com.doveraz.<bundleIdentifierName(name)>. Scalars are plain where a
// YAML reader gives them back as the same text; anything else is quoted, so a
// name such as "a: b", "#x" or "true" stays one string value and can neither
// add nor hide a key. deploymentTarget is always double-quoted ("17.0" would
// read back as a number). No line end after the last line.
QByteArray projectYaml(const QString &name);

} // namespace doveraz::Create::iOS
