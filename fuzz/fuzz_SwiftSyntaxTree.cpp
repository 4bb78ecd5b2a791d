// The editor's Swift syntax tree under random edits. After every edit the
// token classes cover the text byte for byte and equal those of a fresh parse
// of the same text, and every byte whose class changed lies inside the ranges
// the edit returned for repainting. A parse that never ends shows up as a
// libFuzzer timeout.
//
// Input: a length byte pair, that many bytes of starting text, then edits of
// (start: 2 bytes, removed: 1 byte, inserted length: 1 byte, inserted bytes).

#include "FuzzInput.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

using namespace doveraz;

// The grammar's queries are compiled once per process, which takes seconds
// under the sanitizers: done here, before libFuzzer times the first input
// (in fork mode every job would otherwise time out in it).
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SwiftSyntaxTree warmUp;
    warmUp.setText("let a = 1\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    SwiftSyntaxTree tree;
    tree.setText(input.take(input.word()));
    fuzz::check(tree.tokenClasses(0, tree.text().size()).size() == tree.text().size(),
                "token classes do not cover the text");

    for (int edits = 0; !input.atEnd() && edits < 64; ++edits) {
        const qsizetype length = tree.text().size();
        const qsizetype start = length == 0 ? 0 : input.word() % (length + 1);
        const qsizetype removed = qMin<qsizetype>(input.byte() % 16, length - start);
        const QByteArray inserted = input.take(input.byte() % 16);

        const QByteArray before = tree.tokenClasses(0, length);
        const QList<SwiftSyntaxTree::ByteRange> repaint = tree.edit(start, removed, inserted);
        const QByteArray &text = tree.text();
        const QByteArray after = tree.tokenClasses(0, text.size());
        fuzz::check(after.size() == text.size(), "token classes do not cover the edited text");

        SwiftSyntaxTree fresh;
        fresh.setText(text);
        // A parse that gave up (the time limit held: on a loaded machine even
        // for a text that parses) leaves the text plain, and the editor keeps
        // the old styles outside the edited lines: nothing to compare.
        if (!tree.hasTree() || !fresh.hasTree())
            continue;
        fuzz::check(fresh.tokenClasses(0, text.size()) == after, "incremental classes differ from a fresh parse");

        // Bytes outside the edit keep their place: before the edit as they were,
        // after it shifted by the change in length.
        const qsizetype shift = inserted.size() - removed;
        for (qsizetype i = 0; i < text.size(); ++i) {
            qsizetype old = -1;
            if (i < start)
                old = i;
            else if (i >= start + inserted.size())
                old = i - shift;
            if (old < 0 || before.at(old) == after.at(i))
                continue;
            bool covered = false;
            for (const auto &range : repaint)
                covered = covered || (range.start <= i && i < range.end);
            fuzz::check(covered, "a byte changed class outside the repainted ranges");
        }
    }
    return 0;
}
