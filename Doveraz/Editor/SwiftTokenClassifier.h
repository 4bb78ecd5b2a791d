#pragma once

#include "Doveraz/Editor/EditorTheme.h"

#include <QByteArray>
#include <QByteArrayView>

struct TSTree;

namespace doveraz {

// The token class of every byte of a Swift text, from the grammar's
// highlight query over its tree.
class SwiftTokenClassifier
{
public:
    // One TokenClass value per byte of [start, end) of text, which tree is a
    // parse of; start and end lie in the text.
    static QByteArray classes(const TSTree *tree, const QByteArray &text, qsizetype start, qsizetype end);

    // The token class a highlight capture name stands for (plain: not coloured).
    static TokenClass classForCapture(QByteArrayView captureName);
};

} // namespace doveraz
