#pragma once

#include <QColor>
#include <QString>

namespace doveraz {

// The colour of a file tag, from its lower-cased name: a fixed-seed hash
// (FNV-1a over UTF-8) picks the hue, so a tag keeps its colour across runs and
// names that differ only in case share it.
QColor tagColor(const QString &name);

} // namespace doveraz
