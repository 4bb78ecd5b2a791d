/*
 * Drives a real tag editor widget over a store that is rebuilt for each test and data row. Tests
 * put their tags in the store and in the bound list and save before they build the editor, then
 * type, click or call it directly. Results are read back from the chips, from the bound list and,
 * in two tests, from the store after it has been reopened. Animations are off for the whole run
 * except in two stretches that switch them on to inspect a running one, which they push to its end
 * instead of waiting.
 */
#include "CacheStore.h"

#include "Doveraz/Cache/TagChip.h"
#include "Doveraz/Cache/TagChipsEditor.h"
#include "Platform/UI/FadeScaleEffect.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/TestMain.h"

#include <QLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QtTest>

#include <algorithm>

using namespace doveraz;

// The per-file tag editor on a real store file: what each input attaches or
// creates, what reaches the store, and that nothing is saved twice.
class tst_TagChipsEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ViewAnimation::setEnabled(false); }
    void init();
    void cleanup();
    void tagInput_data();
    void tagInput();
    void attachingTwiceSavesOnce();
    void detachRemovesEveryEntryAndKeepsTheTag();
    void chipsSortedByName();
    void removedChipShrinksAwayAtItsPlace();
    void otherChipsMoveOnTheSpring_data();
    void otherChipsMoveOnTheSpring();

private:
    std::unique_ptr<TagChipsEditor> makeEditor();
    QStringList names(const QList<FileTag *> &tags) const;

    // Owns the objects that m_file and m_allTags point to, so those pointers are dead once it is
    // reset.
    std::unique_ptr<test::CacheStore> m_store;
    ProjectFile *m_file = nullptr;
    // The editor is bound to this list by address: tags it creates show up here, and the list has
    // to outlive the editor. Tests keep the editor in a local, so it is gone before cleanup()
    // runs.
    QList<FileTag *> m_allTags;
};

// Runs before each data row too, so a row starts with one project, one file and no tags, whatever
// the previous row created.
void tst_TagChipsEditor::init()
{
    m_store = std::make_unique<test::CacheStore>();
    Project *project = m_store->project("App", "file:///w/app/");
    m_file = m_store->file(project, "main.swift");
    m_store->save();
    m_allTags.clear();
}

void tst_TagChipsEditor::cleanup()
{
    m_allTags.clear();
    m_store.reset();
}

std::unique_ptr<TagChipsEditor> tst_TagChipsEditor::makeEditor()
{
    return std::make_unique<TagChipsEditor>(m_store->context(), m_file, Binding<QList<FileTag *>>::to(&m_allTags));
}

// Keeps the order of the list, so comparing the result checks order as well as content.
QStringList tst_TagChipsEditor::names(const QList<FileTag *> &tags) const
{
    QStringList out;
    for (const FileTag *tag : tags)
        out.append(tag->name());
    return out;
}

// The split is at commas and semicolons, and case-blind matching keeps the first spelling: "x, X"
// yields the single tag "x". ", ;" and "   " both create nothing but differ afterwards: the first
// is not empty once trimmed, so it is processed and cleared, while the second leaves the button
// disabled and the text in place.
void tst_TagChipsEditor::tagInput_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("attached");   // the file's chips, sorted
    QTest::addColumn<QStringList>("allTags");    // the sheet's list afterwards, in its order
    QTest::addColumn<QString>("inputAfter");

    QTest::newRow("three names, outer spaces dropped")
        << QStringList() << "api, Backend;  ui " << QStringList{"api", "Backend", "ui"}
        << QStringList{"api", "Backend", "ui"} << "";
    QTest::newRow("only separators: nothing, field emptied") << QStringList() << ", ;" << QStringList()
                                                              << QStringList() << "";
    QTest::newRow("only spaces: nothing, field kept") << QStringList() << "   " << QStringList() << QStringList()
                                                      << "   ";
    QTest::newRow("a name repeated in another case is one tag") << QStringList() << "x, X" << QStringList{"x"}
                                                                << QStringList{"x"} << "";
    QTest::newRow("an existing tag up to case is attached, not made")
        << QStringList{"docs"} << "Docs" << QStringList{"docs"} << QStringList{"docs"} << "";
    QTest::newRow("new tags go at the end of the list")
        << QStringList{"zeta"} << "alpha" << QStringList{"alpha"} << QStringList{"zeta", "alpha"} << "";
}

void tst_TagChipsEditor::tagInput()
{
    QFETCH(QStringList, present);
    QFETCH(QString, input);
    QFETCH(QStringList, attached);
    QFETCH(QStringList, allTags);
    QFETCH(QString, inputAfter);

    // These tags exist in the store and the list but are not on the file. In the last row "zeta"
    // must therefore stay out of the attached chips.
    for (const QString &name : present)
        m_allTags.append(m_store->tag(name));
    m_store->save();

    auto editor = makeEditor();
    auto *field = editor->findChild<QLineEdit *>("tagInput");
    auto *add = editor->findChild<QPushButton *>("addTagsButton");
    QVERIFY(field && add);
    field->setText(input);
    QCOMPARE(add->isEnabled(), !input.trimmed().isEmpty());
    QTest::keyClick(field, Qt::Key_Return);

    QCOMPARE(names(editor->currentTags()), attached);
    QCOMPARE(names(m_allTags), allTags);
    QCOMPARE(field->text(), inputAfter);
    QCOMPARE(editor->findChildren<TagChip *>().size(), attached.size());

    // What the store holds after a restart.
    editor.reset();
    // The pointers in the list belong to the store as it was before reopening, as did those the
    // editor held. From here on everything is fetched anew, and m_file is not used again.
    m_allTags.clear();
    m_store->reopen();
    QStringList stored;
    for (const FileTag *tag : m_store->context().fetch<FileTag>())
        stored.append(tag->name());
    // No fetch order is assumed, so both sides are sorted the same way. Comparing whole lists also
    // catches a tag stored twice.
    stored.sort(Qt::CaseInsensitive);
    QStringList expectedStored = allTags;
    expectedStored.sort(Qt::CaseInsensitive);
    QCOMPARE(stored, expectedStored);
    const QList<ProjectFile *> files = m_store->context().fetch<ProjectFile>();
    QCOMPARE(files.size(), 1);
    QStringList onFile = names(files.first()->tags());
    onFile.sort(Qt::CaseInsensitive);
    QCOMPARE(onFile, attached);
}

void tst_TagChipsEditor::attachingTwiceSavesOnce()
{
    FileTag *docs = m_store->tag("docs");
    m_store->save();
    m_allTags.append(docs);
    auto editor = makeEditor();
    // The spy starts after the seeding save and the building of the editor, so it counts just the
    // saves made by the three calls below. The first attaches the tag and saves; the second finds
    // it attached, and "DOCS" resolves to the same tag, so neither saves again.
    QSignalSpy saves(&m_store->context(), &ModelContext::didSave);
    editor->attach(docs);
    editor->attach(docs);
    editor->attachOrCreateTag("DOCS");
    QCOMPARE(saves.size(), 1);
    QCOMPARE(docs->files().size(), 1);
}

void tst_TagChipsEditor::detachRemovesEveryEntryAndKeepsTheTag()
{
    Project *project = m_file->parent();
    ProjectFile *other = m_store->file(project, "other.swift");
    // The file is listed twice on purpose. It must still give one chip, and one click must remove
    // both entries, leaving just the other file.
    FileTag *docs = m_store->tag("docs", {m_file, other, m_file});
    m_store->save();
    m_allTags.append(docs);

    auto editor = makeEditor();
    QCOMPARE(editor->findChildren<TagChip *>().size(), 1);
    auto *remove = editor->findChild<QToolButton *>("removeTagButton");
    QVERIFY(remove);
    QCOMPARE(remove->accessibleName(), QString("Remove tag docs"));
    remove->click();
    QCOMPARE(names(editor->currentTags()), QStringList());
    QCOMPARE(docs->files(), QList<ProjectFile *>{other});

    editor.reset();
    m_allTags.clear();
    // The test does not save after the click, so the state found after reopening shows that the
    // editor saved the removal itself.
    m_store->reopen();
    const QList<FileTag *> tags = m_store->context().fetch<FileTag>();
    QCOMPARE(names(tags), QStringList{"docs"});
    QCOMPARE(tags.first()->files().size(), 1);
    QCOMPARE(tags.first()->files().first()->fileName(), QString("other.swift"));
}

void tst_TagChipsEditor::chipsSortedByName()
{
    // Seeded out of order, so chips left in the order of creation would fail the comparison.
    for (const char *name : {"zeta", "Alpha", "beta"})
        m_allTags.append(m_store->tag(name, {m_file}));
    m_store->save();
    auto editor = makeEditor();
    // The extra parentheses stop the macro from taking the commas inside the braces as separators
    // between its arguments.
    QCOMPARE(names(editor->currentTags()), (QStringList{"Alpha", "beta", "zeta"}));
}

// Taking a tag off the file: its chip stays where it stood while it fades and
// shrinks away, and cannot be clicked again meanwhile; the others keep their
// order. With animations off it is simply gone.
void tst_TagChipsEditor::removedChipShrinksAwayAtItsPlace()
{
    for (const char *name : {"alpha", "beta", "gamma"})
        m_allTags.append(m_store->tag(name, {m_file}));
    m_store->save();
    auto editor = makeEditor();
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    // The chips on screen, in the order the row lays them out.
    auto shown = [&] {
        QList<TagChip *> chips;
        for (TagChip *chip : editor->findChildren<TagChip *>()) {
            if (!chip->isHidden())
                chips.append(chip);
        }
        // Qt defers layout work to a posted event. Activating the layout applies it now, otherwise
        // x() could still be the position from before the change.
        for (TagChip *chip : chips)
            chip->parentWidget()->layout()->activate();
        // findChildren() gives no promise about left-to-right order, so the chips are sorted by
        // position.
        std::sort(chips.begin(), chips.end(), [](TagChip *a, TagChip *b) { return a->x() < b->x(); });
        QStringList out;
        for (TagChip *chip : chips)
            out.append(chip->property("tagName").toString() + (chip->isEnabled() ? "" : " (leaving)"));
        return out;
    };
    // Finds a chip that is on its way out as well, because it checks for hidden but not for
    // disabled. Returns null when no visible chip has the name.
    auto chipOf = [&](const QString &name) -> TagChip * {
        for (TagChip *chip : editor->findChildren<TagChip *>()) {
            if (!chip->isHidden() && chip->property("tagName").toString() == name)
                return chip;
        }
        return nullptr;
    };
    QCOMPARE(shown(), (QStringList{"alpha", "beta", "gamma"}));

    // Switched on after the first chips are in place, so the removal is what gets animated.
    ViewAnimation::setEnabled(true);
    TagChip *beta = chipOf("beta");
    QVERIFY(beta);
    beta->removeButton()->click();
    // The tag is off the file at once; the chip that lingers is only visual.
    QCOMPARE(names(editor->currentTags()), (QStringList{"alpha", "gamma"}));
    QCOMPARE(shown(), (QStringList{"alpha", "beta (leaving)", "gamma"}));
    auto *effect = qobject_cast<FadeScaleEffect *>(beta->graphicsEffect());
    QVERIFY(effect);
    QPropertyAnimation *going = ViewAnimation::running(effect, "amount");
    QVERIFY(going);
    QCOMPARE(going->endValue().toDouble(), 0.0);
    // Jumping to the full duration finishes the animation on the spot, so the chip must be gone by
    // the next line without any waiting.
    going->setCurrentTime(going->duration());
    QCOMPARE(shown(), (QStringList{"alpha", "gamma"}));
    ViewAnimation::setEnabled(false);

    chipOf("gamma")->removeButton()->click();
    QCOMPARE(shown(), QStringList{"alpha"});
}

// Chips sort by name, so only those after the changed one move. With alpha, beta, delta, gamma in
// the row, removing beta shifts delta and gamma while alpha stays. An added chip is not expected
// among the moving ones.
void tst_TagChipsEditor::otherChipsMoveOnTheSpring_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("change");   // "-name" takes the tag off, "+name" adds it
    QTest::addColumn<QStringList>("moving");
    QTest::newRow("a removal closes its gap") << QStringList{"alpha", "beta", "gamma", "delta"} << "-beta"
                                              << QStringList{"delta", "gamma"};
    QTest::newRow("the first chip removed") << QStringList{"alpha", "beta", "gamma"} << "-alpha"
                                            << QStringList{"beta", "gamma"};
    QTest::newRow("an addition makes room") << QStringList{"beta", "gamma"} << "+alpha"
                                            << QStringList{"beta", "gamma"};
    QTest::newRow("the last chip removed") << QStringList{"alpha", "beta"} << "-beta" << QStringList{};
}

// The chips that stay move from where they stood to their new places on the
// spring: none jumps, and none is left short of its place (the gap of a
// removed chip closes while it fades; an added one pushes the others aside).
void tst_TagChipsEditor::otherChipsMoveOnTheSpring()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, change);
    QFETCH(QStringList, moving);
    for (const QString &name : tags)
        m_allTags.append(m_store->tag(name.toUtf8().constData(), {m_file}));
    m_store->save();
    auto editor = makeEditor();
    editor->resize(600, editor->sizeHint().height());
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    QWidget *strip = editor->findChild<QWidget *>(QStringLiteral("tagChipsStrip"));
    QVERIFY(strip);
    strip->layout()->activate();
    auto inRow = [&] {
        QMap<QString, TagChip *> chips;
        for (TagChip *chip : strip->findChildren<TagChip *>()) {
            // Disabled chips are the ones leaving, so the map holds just those that stay or have
            // been added.
            if (!chip->isHidden() && chip->isEnabled())
                chips.insert(chip->property("tagName").toString(), chip);
        }
        return chips;
    };
    QMap<QString, int> stoodAt;
    for (TagChip *chip : inRow())
        stoodAt.insert(chip->property("tagName").toString(), chip->x());

    ViewAnimation::setEnabled(true);
    const QString name = change.mid(1);
    if (change.startsWith(u'-')) {
        inRow().value(name)->removeButton()->click();
    } else {
        QTest::keyClicks(editor->findChild<QLineEdit *>(QStringLiteral("tagInput")), name);
        QTest::keyClick(editor->findChild<QLineEdit *>(QStringLiteral("tagInput")), Qt::Key_Return);
    }
    // Makes the layout hand out the new places now, so that the moves are already running when
    // they are looked up below.
    strip->layout()->activate();
    QStringList moved;
    QList<QRect> places;
    for (TagChip *chip : inRow()) {
        const QString tag = chip->property("tagName").toString();
        QPropertyAnimation *move = ViewAnimation::running(chip, "geometry");
        // Even after the new layout, a chip must still stand at its old x, because the animation
        // carries it from there. An added chip has no old place and is skipped.
        if (stoodAt.contains(tag))
            QCOMPARE(chip->x(), stoodAt.value(tag));   // no jump
        if (move) {
            moved.append(tag);
            // Takes the chip to the end of its move, so the geometry recorded next is its final
            // place.
            move->setCurrentTime(move->duration());
        }
        places.append(chip->geometry());
    }
    ViewAnimation::setEnabled(false);
    std::sort(moved.begin(), moved.end());
    std::sort(moving.begin(), moving.end());
    QCOMPARE(moved, moving);
    // Where the moves end is the row laid out anew: from the left, 6 apart.
    std::sort(places.begin(), places.end(), [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
    QCOMPARE(places.value(0).x(), 0);
    // QRect::right() is x + width - 1, hence the + 1. A chip at 0 with width 50 has right() 49, so
    // the next one must start at 56.
    for (qsizetype i = 1; i < places.size(); ++i)
        QCOMPARE(places.at(i).x(), places.at(i - 1).right() + 1 + 6);
}

// The Q_OBJECT class is defined in a .cpp, so the generated moc code is included below, where it
// can see the class.
DOVERAZ_TEST_MAIN(tst_TagChipsEditor)
#include "tst_TagChipsEditor.moc"
