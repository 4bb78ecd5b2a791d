#include "Doveraz/Git/DiffRowChanges.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

// A row's kind and text as one number, so that most rows are told apart
// without comparing their texts.
std::vector<size_t> rowKeys(const QList<DiffRow> &rows)
{
    std::vector<size_t> keys;
    keys.reserve(size_t(rows.size()));
    for (const DiffRow &row : rows)
        keys.push_back(qHash(row.text, size_t(row.kind)));
    return keys;
}

} // namespace

// Myers's difference algorithm: for d = 0, 1, ... the furthest point each
// diagonal k = x - y reaches with d rows removed or added, following alike
// rows for free. The furthest points of every round are kept to walk back
// from the end along the path found.
std::optional<QList<DiffRowChanges::Run>> DiffRowChanges::between(const QList<DiffRow> &before,
                                                                 const QList<DiffRow> &after,
                                                                 qsizetype maxChangedRows)
{
    const qsizetype n = before.size();
    const qsizetype m = after.size();
    const std::vector<size_t> beforeKeys = rowKeys(before);
    const std::vector<size_t> afterKeys = rowKeys(after);
    const auto alike = [&](qsizetype x, qsizetype y) {
        return beforeKeys[size_t(x)] == afterKeys[size_t(y)] && before[x].kind == after[y].kind
            && before[x].text == after[y].text;
    };

    const qsizetype limit = std::min(maxChangedRows, n + m);
    const qsizetype offset = limit + 1;
    std::vector<qsizetype> furthest(size_t(2 * limit + 3), 0);
    // Round d's starting points, diagonals -d - 1 to d + 1.
    std::vector<std::vector<qsizetype>> rounds;
    qsizetype changed = -1;
    for (qsizetype d = 0; d <= limit && changed < 0; ++d) {
        rounds.emplace_back(furthest.begin() + (offset - d - 1), furthest.begin() + (offset + d + 2));
        for (qsizetype k = -d; k <= d; k += 2) {
            const bool down = k == -d || (k != d && furthest[offset + k - 1] < furthest[offset + k + 1]);
            qsizetype x = down ? furthest[offset + k + 1] : furthest[offset + k - 1] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && alike(x, y)) {
                ++x;
                ++y;
            }
            furthest[offset + k] = x;
            if (x >= n && y >= m) {
                changed = d;
                break;
            }
        }
    }
    if (changed < 0)
        return std::nullopt;

    // Back from the end, one removed or added row a round; a row next to the
    // run found last joins it.
    QList<Run> runs;
    qsizetype x = n;
    qsizetype y = m;
    for (qsizetype d = changed; d > 0; --d) {
        const std::vector<qsizetype> &start = rounds[size_t(d)];
        const auto reached = [&](qsizetype k) { return start[size_t(k + d + 1)]; };
        const qsizetype k = x - y;
        const bool down = k == -d || (k != d && reached(k - 1) < reached(k + 1));
        const qsizetype fromK = down ? k + 1 : k - 1;
        const qsizetype fromX = reached(fromK);
        const qsizetype fromY = fromX - fromK;
        const bool joins = !runs.isEmpty() && runs.last().oldStart == (down ? fromX : fromX + 1)
            && runs.last().newStart == (down ? fromY + 1 : fromY)
            && x == (down ? fromX : fromX + 1); // no alike rows between them
        if (joins) {
            Run &run = runs.last();
            if (down) {
                run.newStart = fromY;
                ++run.newCount;
            } else {
                run.oldStart = fromX;
                ++run.oldCount;
            }
        } else {
            runs.append(down ? Run{fromX, 0, fromY, 1} : Run{fromX, 1, fromY, 0});
        }
        x = fromX;
        y = fromY;
    }
    std::reverse(runs.begin(), runs.end());
    return runs;
}

} // namespace doveraz
