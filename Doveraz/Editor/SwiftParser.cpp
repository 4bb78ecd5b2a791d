#include "Doveraz/Editor/SwiftParser.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <ctime>

extern "C" const TSLanguage *tree_sitter_swift(void);

namespace doveraz {

SwiftParser::SwiftParser()
    : m_parser(ts_parser_new())
{
    ts_parser_set_language(m_parser, tree_sitter_swift());
}

SwiftParser::~SwiftParser()
{
    m_deadlines.shutdown();
    ts_parser_delete(m_parser);
}

TSTree *SwiftParser::parse(const TSTree *oldTree, const QByteArray &text, std::chrono::microseconds timeLimit,
                           std::atomic<std::size_t> *flag)
{
    // tree-sitter reads the flag as a plain size_t; an atomic of it has the same layout.
    static_assert(sizeof(std::atomic<std::size_t>) == sizeof(std::size_t));
    ts_parser_set_cancellation_flag(m_parser, reinterpret_cast<const std::size_t *>(flag));
    const quint64 armed = m_deadlines.arm(timeLimit, flag);
    TSTree *tree = ts_parser_parse_string(m_parser, oldTree, text.constData(), uint32_t(text.size()));
    m_deadlines.disarm(armed);
    if (!tree)
        ts_parser_reset(m_parser); // or the next call would resume the parse
    return tree;
}

std::chrono::microseconds SwiftParser::timeKeystrokeReparse(const TSTree *tree, const QByteArray &text,
                                                            std::chrono::microseconds limit)
{
    if (text.isEmpty())
        return {};
    const auto middle = uint32_t(text.size() / 2);
    const char *data = text.constData();
    // The byte is replaced by itself, so the text stays the tree's.
    const char *lineStart = data + middle;
    while (lineStart > data && lineStart[-1] != '\n')
        --lineStart;
    const TSPoint at{uint32_t(std::count(data, lineStart, '\n')), uint32_t(data + middle - lineStart)};
    const TSPoint after = data[middle] == '\n' ? TSPoint{at.row + 1, 0} : TSPoint{at.row, at.column + 1};
    const TSInputEdit edit{middle, middle + 1, middle + 1, at, after, after};
    TSTree *edited = ts_tree_copy(tree);
    ts_tree_edit(edited, &edit);
    std::atomic<std::size_t> giveUp = 0;
    const std::chrono::microseconds before = threadTime();
    TSTree *reparsed = parse(edited, text, limit, &giveUp);
    const std::chrono::microseconds spent = threadTime() - before;
    ts_tree_delete(edited);
    if (!reparsed)
        return limit;
    ts_tree_delete(reparsed);
    return std::min(spent, limit);
}

std::chrono::microseconds SwiftParser::threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(now.tv_sec)
                                                                 + std::chrono::nanoseconds(now.tv_nsec));
}

} // namespace doveraz
