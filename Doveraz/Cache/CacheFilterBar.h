#pragma once

#include "Doveraz/Model/FileTag.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QList>
#include <QScrollArea>
#include <QSet>
#include <QStringList>

#include <functional>

class QPushButton;

namespace doveraz {

class ChipRowLayout;
class FilterTagChip;

// The cache sheet's tag filter bar: a chip for each loaded tag, by name, and
// the "Clear Filters" button while a search or a tag filters. The bar keeps
// one height whatever is selected; the sheet shows it with the first tag.
class CacheFilterBar : public QScrollArea
{
    Q_OBJECT

public:
    explicit CacheFilterBar(QWidget *parent = nullptr);

    // Measured once, on the bar's tallest content.
    int barHeight();
    // tags: the loaded tags, in any order; selected: the identifiers of the
    // tags that filter; filtering: a search or a tag filters the list.
    void showTags(const QList<FileTag *> &tags, const QSet<PersistentIdentifier> &selected, bool filtering);
    // A batch of chips waits for a later turn while `busy` holds: the window
    // has rows of its own to build in this one.
    void setWaitWhile(std::function<bool()> busy) { m_waitWhile = std::move(busy); }
    // While paused (the window's load is under way) no batch is made; the
    // batches go on once it ends. Nothing is asked turn after turn meanwhile.
    void setPaused(bool paused);

signals:
    void tagToggled(FileTag *tag);
    void clearFiltersClicked();

private:
    void renderChips();

    QWidget *m_strip = nullptr;
    ChipRowLayout *m_chipRow = nullptr;
    QPushButton *m_clearFiltersButton = nullptr;
    int m_barHeight = 0;
    // What the last showTags() asked for; a large batch of chips is made
    // over the turns after it.
    QList<FileTag *> m_tags;
    QSet<PersistentIdentifier> m_selected;
    bool m_filtering = false;
    // m_sortedFrom, under the names m_sortedFromNames, sorted by name.
    QList<FileTag *> m_sortedFrom;
    QStringList m_sortedFromNames;
    QList<FileTag *> m_sorted;
    QList<FilterTagChip *> m_chips;
    QList<FileTag *> m_chipTags;
    QStringList m_chipNames;
    // More chips are made in a turn of the shared SliceScheduler, so that
    // input, paints and other timers get their turns between two batches and
    // no other queue's slice (the board's cards, a chat's texts) shares it.
    void postChipBatch();
    void chipBatch();
    bool m_chipBatchPosted = false;
    bool m_inChipTurn = false;     // this turn makes them
    bool m_paused = false;
    bool m_pausedBatch = false;    // a batch came due while paused
    std::function<bool()> m_waitWhile;
};

} // namespace doveraz
