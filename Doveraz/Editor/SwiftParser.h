#pragma once

#include "Doveraz/Editor/ParseDeadlines.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstddef>

struct TSParser;
struct TSTree;

namespace doveraz {

// A tree-sitter parser of the Swift grammar with the watchdog that holds its
// parses to their time limit. Used from one thread at a time. Its watchdog
// is shut down with it, so whoever owns a parser owns that thread: a tree's
// parser goes with the tree, a detached parse's with the job on its pool,
// before the pool can stop.
class SwiftParser
{
public:
    SwiftParser();
    ~SwiftParser();
    SwiftParser(const SwiftParser &) = delete;
    SwiftParser &operator=(const SwiftParser &) = delete;

    // One parse of text within timeLimit, from oldTree (edited to the text)
    // when given; flag is the parse's cancellation flag, set by the watchdog
    // at the limit and by anyone who wants the parse to give up. A parse
    // that gives up returns no tree, and the next one starts afresh.
    TSTree *parse(const TSTree *oldTree, const QByteArray &text, std::chrono::microseconds timeLimit,
                  std::atomic<std::size_t> *flag);

    // How long the reparse after an edit of one byte in the middle of the
    // text takes, on a copy of its tree: the cost of a keystroke's reparse,
    // which in some large texts is close to a whole parse's. limit when it
    // gives up.
    std::chrono::microseconds timeKeystrokeReparse(const TSTree *tree, const QByteArray &text,
                                                   std::chrono::microseconds limit);

    // The calling thread's CPU time so far.
    static std::chrono::microseconds threadTime();

private:
    TSParser *m_parser;
    ParseDeadlines m_deadlines;
};

} // namespace doveraz
