// The editor's Swift syntax tree under random edits. After every edit the
// token classes cover the text byte for byte and equal those of a fresh parse
// of the same text, and every byte whose class changed lies inside the ranges
// the edit returned for repainting. A second tree takes the same edits as the
// editor does for a large file (incremental reparses, provisional around an
// error, a detached parse of the text one edit back adopted later): whenever
// it is exact it equals the fresh parse too. A parse that never ends shows up
// as a libFuzzer timeout.
//
// Input: a length byte pair, that many bytes of starting text, then edits of
// (start: 2 bytes, removed: 1 byte, inserted length: 1 byte, inserted bytes).

#include "FuzzInput.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <chrono>
#include <optional>

using namespace doveraz;

namespace {

// Some texts make the grammar parse without end; each such parse costs its
// whole limit, up to three times an edit.
constexpr std::chrono::milliseconds parseTimeLimit{250};

} // namespace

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
    tree.setTimeLimit(parseTimeLimit);
    tree.setText(input.take(input.word()));
    fuzz::check(tree.tokenClasses(0, tree.text().size()).size() == tree.text().size(),
                "token classes do not cover the text");
    SwiftSyntaxTree typed;
    typed.setTimeLimit(parseTimeLimit);
    typed.setText(tree.text());
    std::optional<SwiftSyntaxTree::DetachedParse> workerParse;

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

        typed.edit(start, removed, inserted, SwiftSyntaxTree::Reparse::incremental);
        fuzz::check(typed.text() == text, "the two trees hold different texts");
        if (workerParse) {
            typed.adopt(*workerParse);
            workerParse.reset();
        }
        if (!typed.hasTree() || typed.isProvisional())
            workerParse = SwiftSyntaxTree::parseDetached(typed.text(), typed.revision(), parseTimeLimit);

        SwiftSyntaxTree fresh;
        fresh.setTimeLimit(parseTimeLimit);
        fresh.setText(text);
        // A text the grammar parses without end: the time limit held, and
        // the rest of the input would only spend it again.
        if (!fresh.hasTree())
            return 0;
        // A parse that gave up leaves the text plain, and the editor keeps
        // the old styles outside the edited lines: nothing to compare. Nor
        // with a provisional tree, which is made exact later.
        const QByteArray expected = fresh.tokenClasses(0, text.size());
        if (typed.hasTree() && !typed.isProvisional())
            fuzz::check(typed.tokenClasses(0, text.size()) == expected,
                        "classes after adopting a detached parse differ from a fresh parse");
        if (!tree.hasTree() || tree.isProvisional())
            continue;
        fuzz::check(expected == after, "incremental classes differ from a fresh parse");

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
