#include "Doveraz/Cache/CacheFilterBar.h"

#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Cache/FilterTagChip.h"
#include "Doveraz/Model/FileTag.h"
#include "Platform/UI/ChipRowLayout.h"
#include "Platform/UI/FadeScaleEffect.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/TextStyle.h"

#include <QHash>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace doveraz {

CacheFilterBar::CacheFilterBar(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("tagFilterBar"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The bar's margin is the viewport's, not a style sheet's: a sheet on the
    // bar styles every chip in it too, and polishing each new chip through
    // it was a good part of what a batch of chips cost. (The sheet's rounded
    // background lay under the strip, which fills its own.)
    setViewportMargins(8, 8, 8, 0);

    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("tagFilterStrip"));
    // Its own row layout, not a box layout: a box laid the whole row out again
    // for every batch of new chips, first squeezed into the strip's old
    // width and then again at the new one, moving and resizing every chip
    // twice a batch.
    m_chipRow = new ChipRowLayout(m_strip);
    m_chipRow->setContentsMargins(14, 8, 14, 8);
    m_chipRow->setSpacing(8);
    m_clearFiltersButton = new QPushButton(cacheSymbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")),
                                           QStringLiteral("Clear Filters"), m_strip);
    m_clearFiltersButton->setObjectName(QStringLiteral("clearFiltersButton"));
    m_clearFiltersButton->setAutoDefault(false);
    m_clearFiltersButton->setFont(textStyleFont(TextStyle::caption, m_clearFiltersButton->font()));
    m_clearFiltersButton->hide();
    connect(m_clearFiltersButton, &QPushButton::clicked, this, &CacheFilterBar::clearFiltersClicked);
    m_chipRow->addWidget(m_clearFiltersButton);
    setWidget(m_strip);
}

void CacheFilterBar::postChipBatch()
{
    SliceScheduler::shared().postOnce(this, m_chipBatchPosted, [this] { chipBatch(); });
}

void CacheFilterBar::chipBatch()
{
    if (m_paused) {
        m_pausedBatch = true;
        return;
    }
    // A batch in the same turn as the list's rows held the window twice as long.
    if (m_waitWhile && m_waitWhile()) {
        postChipBatch();
        return;
    }
    m_inChipTurn = true;
    renderChips();
    m_inChipTurn = false;
}

void CacheFilterBar::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && std::exchange(m_pausedBatch, false))
        postChipBatch();
}

int CacheFilterBar::barHeight()
{
    // A chip beside the "Clear Filters" button is the tallest the content
    // gets, so the bar keeps one height whatever is selected.
    if (m_barHeight == 0) {
        FileTag sample(QStringLiteral("tag"));
        FilterTagChip chip(&sample, true, {}, m_strip);
        const int content = std::max(chip.sizeHint().height(), m_clearFiltersButton->sizeHint().height());
        m_barHeight = content + 8 + 8 + 8;   // the strip's margins and the bar's top margin
    }
    return m_barHeight;
}

void CacheFilterBar::showTags(const QList<FileTag *> &tags, const QSet<PersistentIdentifier> &selected, bool filtering)
{
    m_tags = tags;
    m_selected = selected;
    m_filtering = filtering;
    renderChips();
}

void CacheFilterBar::renderChips()
{
    // The chips are made again only when the tags or their names change; a
    // change of selection springs on the chips there are. Collating hundreds
    // of names took a good part of a keystroke's turn, so the order is worked
    // out again only for other tags or names.
    QStringList names;
    names.reserve(m_tags.size());
    for (const FileTag *tag : std::as_const(m_tags))
        names.append(tag->name());
    if (m_tags != m_sortedFrom || names != m_sortedFromNames) {
        m_sortedFrom = m_tags;
        m_sortedFromNames = names;
        m_sorted = m_tags;
        CacheFilter::sortTagsByName(m_sorted);
    }
    const QList<FileTag *> &sorted = m_sorted;
    names.clear();
    for (const FileTag *tag : sorted)
        names.append(tag->name());
    if (sorted != m_chipTags || names != m_chipNames) {
        // A chip whose tag stays under the same name stays: a tag made beside
        // hundreds of others builds one chip.
        QHash<const FileTag *, FilterTagChip *> kept;
        for (int i = 0; i < m_chips.size(); ++i)
            kept.insert(m_chipTags[i], m_chips[i]);
        // Hundreds of new chips (the first load of a large cache) come a
        // few dozen per event-loop turn, the first ones first: the strip
        // shows a handful of them, and a turn that made them all held the
        // window. A batch that large starts in a turn of its own, after the
        // one that brought the tags (a load's, which builds rows too).
        constexpr int newChipsPerTurn = 32;
        const bool many = sorted.size() - m_chips.size() > newChipsPerTurn;
        const int chipsThisTurn = many && !m_inChipTurn ? 0 : newChipsPerTurn;
        int made = 0;
        QList<FilterTagChip *> chips;
        QList<FileTag *> chipTags;
        QStringList chipNames;
        chips.reserve(sorted.size());
        for (int i = 0; i < sorted.size(); ++i) {
            FileTag *tag = sorted[i];
            const bool selected = m_selected.contains(tag->persistentModelID());
            const int before = int(m_chipTags.indexOf(tag));
            FilterTagChip *chip = before >= 0 && m_chipNames[before] == names[i] ? kept.take(tag) : nullptr;
            if (chip) {
                chip->setSelected(selected);
            } else if (made < chipsThisTurn) {
                chip = new FilterTagChip(tag, selected, [this, tag] { emit tagToggled(tag); }, m_strip);
                ++made;
            } else {
                continue;
            }
            chips.append(chip);
            chipTags.append(tag);
            chipNames.append(names[i]);
        }
        if (chips.size() < sorted.size())
            postChipBatch();
        for (FilterTagChip *chip : std::as_const(kept)) {
            // The clicked chip may be on the stack.
            chip->hide();
            chip->setParent(nullptr);
            chip->deleteLater();
        }
        // Every chip shown would lay the whole strip out again (a few dozen
        // layouts of hundreds of chips per turn): the strip is laid out once,
        // after this turn's chips are in and shown. A chip already in its
        // place stays in the layout, which keeps its measured size and puts
        // it nowhere else.
        m_chipRow->setEnabled(false);
        for (int i = 0; i < chips.size(); ++i) {
            if (QLayoutItem *at = m_chipRow->itemAt(i); at && at->widget() == chips[i])
                continue;
            m_chipRow->removeWidget(chips[i]);
            m_chipRow->insertWidget(i, chips[i]);
            chips[i]->show();
        }
        m_chipRow->setEnabled(true);
        m_chipRow->activate();
        m_chipTags = chipTags;
        m_chipNames = chipNames;
        m_chips = chips;
    } else {
        for (FilterTagChip *chip : std::as_const(m_chips))
            chip->setSelected(m_selected.contains(chip->tag()->persistentModelID()));
    }
    FadeScaleEffect::transition(m_clearFiltersButton, m_filtering, window()->isVisible());
}

} // namespace doveraz
