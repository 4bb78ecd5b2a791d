#include "Doveraz/Cache/TagChipsEditor.h"

#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/TagChip.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Persistence/ModelContext.h"
#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Platform/UI/FadeScaleEffect.h"
#include "Platform/UI/SpringRowLayout.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewAnimation.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPropertyAnimation>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

void saveReporting(ModelContext &context, const QString &prefix)
{
    try {
        context.save();
    } catch (const std::exception &error) {
        Console::line(prefix + describe(error));
    }
}

} // namespace

TagChipsEditor::TagChipsEditor(ModelContext &modelContext, ProjectFile *file, Binding<QList<FileTag *>> allTags,
                               QWidget *parent)
    : QWidget(parent), m_modelContext(&modelContext), m_file(file), m_allTags(std::move(allTags))
{
    setObjectName(QStringLiteral("tagChipsEditor"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The chips' strip comes with the first chip (most files carry none).
    m_noTags = new QLabel(QStringLiteral("No tags"), this);
    m_noTags->setObjectName(QStringLiteral("noTagsLabel"));
    m_noTags->setFont(textStyleFont(TextStyle::caption2, font()));
    m_noTags->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_noTags);
    // The chips and the "No tags" line take one height, so an editor is as
    // tall with tags as without: the sheet lays its file cards out by that.
    m_noTags->setFixedHeight(chipsHeight());

    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("tagInput"));
    m_input->setPlaceholderText(QStringLiteral("Add tags… Use , or ; to separate"));
    inputRow->addWidget(m_input, 1);
    m_addButton = new QPushButton(cacheSymbolIcon(QStringLiteral("plus")), QStringLiteral("Add"), this);
    m_addButton->setObjectName(QStringLiteral("addTagsButton"));
    m_addButton->setToolTip(QStringLiteral("Create/attach tag to this file"));
    m_addButton->setEnabled(false);
    inputRow->addWidget(m_addButton);
    column->addLayout(inputRow);

    connect(m_input, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_addButton->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_input, &QLineEdit::returnPressed, this, &TagChipsEditor::addTags);
    connect(m_addButton, &QPushButton::clicked, this, &TagChipsEditor::addTags);

    renderChips();
}

QList<FileTag *> TagChipsEditor::currentTags() const
{
    // The file's own end of the relation holds its few tags: every tag's list
    // of files, read for each card, cost a large cache most of its keystrokes.
    const QList<FileTag *> carried = m_file->tags();
    QList<FileTag *> attached;
    for (FileTag *tag : m_allTags.get())
        if (carried.contains(tag))
            attached.append(tag);
    CacheFilter::sortTagsByName(attached);
    return attached;
}

void TagChipsEditor::addTags()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            attachOrCreateTag(name);
    }
    m_input->clear();
    renderChips();
    emit tagsChanged();
}

void TagChipsEditor::attachOrCreateTag(const QString &name)
{
    const QList<FileTag *> tags = m_allTags.get();
    for (FileTag *tag : tags) {
        if (tag->name().compare(name, Qt::CaseInsensitive) == 0) {
            attach(tag);
            return;
        }
    }
    auto *tag = new FileTag(name);
    m_modelContext->insert(tag);
    saveReporting(*m_modelContext, QStringLiteral("SwiftData save new FileTag error: "));
    QList<FileTag *> grown = tags;
    grown.append(tag);
    m_allTags.set(grown);
    attach(tag);
}

bool TagChipsEditor::isAttached(const FileTag *tag) const
{
    const QList<FileTag *> carried = m_file->tags();
    return std::find(carried.cbegin(), carried.cend(), tag) != carried.cend();
}

void TagChipsEditor::attach(FileTag *tag)
{
    if (isAttached(tag))
        return;
    QList<ProjectFile *> files = tag->files();
    files.append(m_file);
    tag->setFiles(files);
    saveReporting(*m_modelContext, QStringLiteral("SwiftData save attach tag error: "));
}

void TagChipsEditor::detach(FileTag *tag)
{
    const PersistentIdentifier id = m_file->persistentModelID();
    QList<ProjectFile *> files = tag->files();
    files.removeIf([&](const ProjectFile *f) { return f == m_file || (id.isValid() && f->persistentModelID() == id); });
    tag->setFiles(files);
    saveReporting(*m_modelContext, QStringLiteral("SwiftData save detach tag error: "));
    renderChips();
    emit tagsChanged();
}

int TagChipsEditor::chipsHeight()
{
    static const int height = [] {
        FileTag sample(QStringLiteral("tag"));
        TagChip chip(&sample, {});
        return chip.sizeHint().height() + 4;   // the row's margins
    }();
    return height;
}

void TagChipsEditor::makeChipsArea()
{
    m_chipsArea = new QScrollArea(this);
    m_chipsArea->setObjectName(QStringLiteral("tagChips"));
    m_chipsArea->setFrameShape(QFrame::NoFrame);
    m_chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipsArea->setWidgetResizable(true);
    // Transparent without a style sheet: the editor sits in every card built.
    m_chipsArea->setAutoFillBackground(false);
    m_chipsArea->viewport()->setAutoFillBackground(false);
    m_chipsArea->setFixedHeight(chipsHeight());
    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("tagChipsStrip"));
    m_row = new SpringRowLayout(m_strip);
    m_row->setContentsMargins(0, 2, 0, 2);
    m_row->setSpacing(6);
    m_chipsArea->setWidget(m_strip);
    // The scroll area makes its widget fill its background; the strip stays
    // see-through. An opaque widget inside a card that fades in also kept the
    // list from drawing its background behind it, and the fade showed
    // whatever was left there: a dark band.
    m_strip->setAutoFillBackground(false);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_chipsArea);
}

TagChip *TagChipsEditor::makeChip(FileTag *tag)
{
    auto *chip = new TagChip(tag, [this, tag] { detach(tag); }, m_strip);
    chip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chip, &QWidget::customContextMenuRequested, chip, [this, chip, tag](const QPoint &at) {
        QMenu menu;
        QAction *remove = menu.addAction(QStringLiteral("Remove ") + tag->name());
        remove->setObjectName(QStringLiteral("removeTagAction"));
        if (menu.exec(chip->mapToGlobal(at)) == remove)
            detach(tag);
    });
    return chip;
}

void TagChipsEditor::renderChips()
{
    const QList<FileTag *> tags = currentTags();
    if (!m_chipsArea) {
        if (tags.isEmpty()) {
            m_shownTags = tags;
            m_noTags->setVisible(true);
            m_rendered = true;
            return;
        }
        makeChipsArea();
    }
    const QList<FileTag *> before = m_shownTags;
    m_shownTags = tags;
    // Changes move on the spring while there is something to see: the first
    // chips are simply there, and the last one gives way to "No tags" at once.
    const bool animated = m_rendered && ViewAnimation::enabled() && !tags.isEmpty();

    QList<TagChip *> inRow;
    while (QLayoutItem *item = m_row->takeAt(0)) {
        if (auto *chip = qobject_cast<TagChip *>(item->widget()))
            inRow.append(chip);
        delete item;
    }
    QHash<const FileTag *, TagChip *> staying;
    for (TagChip *chip : inRow) {
        if (tags.contains(chip->tag()) && chip->shownName() == chip->tag()->name()) {
            staying.insert(chip->tag(), chip);
            continue;
        }
        // A chip whose tag went stays where it stood, out of the row, while it
        // fades and shrinks away and the others close the gap; it cannot be
        // clicked meanwhile. It may be the chip whose button is being handled,
        // so it goes later, never here.
        chip->setEnabled(false);
        if (!animated) {
            chip->hide();
            chip->deleteLater();
            continue;
        }
        chip->lower();
        FadeScaleEffect::transition(chip, false);
        if (QPropertyAnimation *going = ViewAnimation::running(chip->graphicsEffect(), "amount"))
            connect(going, &QPropertyAnimation::finished, chip, &QObject::deleteLater);
        else
            chip->deleteLater();
    }
    for (FileTag *tag : tags) {
        TagChip *chip = staying.value(tag);
        if (!chip) {
            chip = makeChip(tag);
            // A chip that comes springs in at its place while the others make room.
            if (animated && !before.contains(tag)) {
                chip->hide();
                FadeScaleEffect::transition(chip, true);
            } else {
                chip->show();
            }
        }
        m_row->addWidget(chip);
    }
    if (animated)
        m_row->animateNextLayout();
    m_chipsArea->setVisible(!tags.isEmpty());
    m_noTags->setVisible(tags.isEmpty());
    m_rendered = true;
}

} // namespace doveraz
