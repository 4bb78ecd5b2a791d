#pragma once

#include <QCoreApplication>

namespace doveraz::test {

// Two queues of sliced work share the event loop (a list's rows, a board's
// cards, a chat's texts): in how many turns the first made progress, and in
// how many both did, their budgets adding up in one turn.
struct TurnsShared
{
    int ofFirst = 0;
    int ofBoth = 0;
};

// Runs turns of the event loop while working() holds; done() and otherDone()
// tell how far each queue has come.
template<typename Working, typename Done, typename OtherDone>
TurnsShared turnsShared(Working working, Done done, OtherDone otherDone)
{
    TurnsShared turns;
    while (working()) {
        const auto doneBefore = done();
        const auto otherBefore = otherDone();
        QCoreApplication::processEvents();
        const bool first = done() > doneBefore;
        turns.ofFirst += first;
        turns.ofBoth += first && otherDone() > otherBefore;
    }
    return turns;
}

} // namespace doveraz::test
