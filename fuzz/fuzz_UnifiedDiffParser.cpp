// git's unified diffs: any text parses; new-file numbers only on context and
// added rows, positive, and rising by one between rows of one hunk.

#include "FuzzInput.h"
#include "Doveraz/Git/UnifiedDiffParser.h"

using namespace doveraz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QList<DiffRow> rows = UnifiedDiffParser::parse(text);

    // The last line number of this hunk; -1 before its first.
    qint64 previous = -1;
    for (const DiffRow &row : rows) {
        switch (row.kind) {
        case DiffRow::Kind::header:
        case DiffRow::Kind::hunkHeader:
            fuzz::check(!row.lineNumber, "a header row has a line number");
            previous = -1;
            break;
        case DiffRow::Kind::deletion:
            fuzz::check(!row.lineNumber, "a removed row has a new-file line number");
            break;
        case DiffRow::Kind::context:
        case DiffRow::Kind::addition:
            if (row.lineNumber) {
                fuzz::check(*row.lineNumber >= 0, "a negative line number");
                if (previous >= 0 && previous < std::numeric_limits<qint64>::max())
                    fuzz::check(*row.lineNumber == previous + 1, "line numbers do not rise by one");
                previous = *row.lineNumber;
            }
            break;
        }
    }

    for (QStringView line : QStringView(text).split(u'\n'))
        (void)UnifiedDiffParser::parseHunkHeader(line);
    return 0;
}
