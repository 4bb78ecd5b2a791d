/*
 * Lets the user gather a set of files by searching and then choosing among the hits. A press on
 * the add button starts a coroutine that builds a query, awaits the search, stores the hits and
 * opens the chooser over them. Toggles in the chooser come back through one setter, which updates
 * the chips and signals the change. The searching flag and the chosen set decide what render()
 * shows and enables, so it has to run after either changes.
 */
#include "Doveraz/Generators/ContextFilesSection.h"

#include "Doveraz/Generators/FileNode.h"
#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/VScrollChips.h"

#include <QCollatorSortKey>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace doveraz {

namespace {

constexpr int chipsHeight = 44;
constexpr int emptyChipsHeight = 28;
constexpr int spinnerDiameter = 16;

} // namespace

ContextFilesSection::ContextFilesSection(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("contextFilesSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QLabel *caption = secondaryLabel(textStyleLabel(QStringLiteral("Context Files"), TextStyle::caption, this));
    caption->setObjectName(QStringLiteral("contextFilesCaption"));
    column->addWidget(caption);

    m_chips = new VScrollChips({}, this);
    column->addWidget(m_chips);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_spinner = new ProgressSpinner(spinnerDiameter, this);
    m_spinner->setObjectName(QStringLiteral("contextSearchSpinner"));
    m_addButton = new QPushButton(QStringLiteral("Add Context\u2026"), this);
    m_addButton->setObjectName(QStringLiteral("addContextButton"));
    // Buttons in a dialog are auto-default, so Return in a text field could press one of them;
    // both are taken out of that role.
    m_addButton->setAutoDefault(false);
    m_clearButton = new QPushButton(QStringLiteral("Clear"), this);
    m_clearButton->setObjectName(QStringLiteral("clearContextButton"));
    m_clearButton->setAutoDefault(false);
    buttons->addWidget(m_spinner);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_clearButton);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(m_addButton, &QPushButton::clicked, this, &ContextFilesSection::addContext);
    connect(m_clearButton, &QPushButton::clicked, this, &ContextFilesSection::clear);
    render();
}

ContextFilesSection::~ContextFilesSection() = default;

FileChooserSheet *ContextFilesSection::fileChooser() const
{
    return m_fileChooser;
}

void ContextFilesSection::clear()
{
    setContextFiles({});
}

QString ContextFilesSection::contextQuery(const QString &name, const QString &prompt)
{
    QStringList parts;
    // Tests for empty, not blank, so a name of spaces is kept. "User" with no prompt gives "User"
    // alone, without a trailing blank line.
    if (!name.isEmpty())
        parts.append(name);
    if (!prompt.isEmpty())
        parts.append(prompt);
    return parts.join(QStringLiteral("\n\n"));
}

QList<ContextFilesSection::Hit> ContextFilesSection::fallbackHits(const SemanticIndex::FileMap &fileMap)
{
    // One sort key per entry is built up front, which spares a full collation at every comparison
    // of the sort.
    const QCollator collator = fileNameCollator();
    std::vector<std::pair<QCollatorSortKey, QUrl>> keyed;
    keyed.reserve(std::size_t(fileMap.size()));
    for (const QUrl &url : fileMap)
        keyed.emplace_back(collator.sortKey(lastPathComponent(url.path())), url);
    // Stable, so files with equal names keep the order in which the map yields them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QList<Hit> hits;
    hits.reserve(qsizetype(keyed.size()));
    for (const auto &[key, url] : keyed)
        hits.append({url, 0.0f});
    return hits;
}

void ContextFilesSection::addContext()
{
    // The button is disabled during a search, but this flag is what stops a second one if the slot
    // is reached another way.
    if (m_isSearching)
        return;
    m_isSearching = true;
    render();
    startDetached(findContextFiles(), this, {});
}

QCoro::Task<> ContextFilesSection::findContextFiles()
{
    // The widget can be destroyed while the search is awaited. The QPointer then reads null and
    // the coroutine ends before it touches a member.
    QPointer<ContextFilesSection> self(this);
    std::pair<QString, QString> parts;
    if (m_inputs.queryParts)
        parts = m_inputs.queryParts();
    auto search = searchContextFiles(contextQuery(parts.first, parts.second));
    QList<Hit> hits = co_await std::move(search);
    if (!self)
        co_return;
    // The hits are stored before the chooser opens, since its inputs are bound to this member.
    m_searchHits = std::move(hits);
    m_isSearching = false;
    render();
    showFileChooser();
}

QCoro::Task<QList<ContextFilesSection::Hit>> ContextFilesSection::searchContextFiles(QString query)
{
    ContextFileSearch::Request request;
    request.query = std::move(query);
    request.index = m_inputs.vectorIndex;
    request.skipBlankQuery = true;
    request.failure = ContextFileSearch::Failure::fallbackWithConsoleLine;
    // The map is taken now: the section may be gone when the search returns.
    request.fallback = [fileMap = m_inputs.fileMap] { return fallbackHits(fileMap); };
    // Nothing after this await uses the section; all that comes from m_inputs is read into the
    // request beforehand.
    co_return co_await ContextFileSearch::run(std::move(request));
}

void ContextFilesSection::setContextFiles(const QSet<QUrl> &files)
{
    // An equal set stops here, so contextFilesChanged tells of real changes only and clearing an
    // empty set is silent.
    if (files == m_contextFiles)
        return;
    m_contextFiles = files;
    // A QSet has no defined order, so the chips need not appear in the order the files were
    // chosen.
    m_chips->setUrls(m_contextFiles.values());
    render();
    emit contextFilesChanged();
}

void ContextFilesSection::showFileChooser()
{
    FileChooserSheet::present(m_fileChooser, this, [this] {
        FileChooserSheet::Inputs inputs;
        // Takes the address of the member rather than a copy, so these inputs depend on the
        // section staying alive.
        inputs.hits = Binding<QList<Hit>>::to(&m_searchHits);
        inputs.selection = {[this] { return m_contextFiles; },
                            [this](const QSet<QUrl> &files) { setContextFiles(files); }};
        inputs.onConfirm = [this] { closeFileChooser(); };
        inputs.onCancel = [this] { closeFileChooser(); };
        return inputs;
    });
}

void ContextFilesSection::closeFileChooser()
{
    FileChooserSheet::endPresentation(m_fileChooser);
}

void ContextFilesSection::render()
{
    m_chips->setFixedHeight(m_contextFiles.isEmpty() ? emptyChipsHeight : chipsHeight);
    m_spinner->setVisible(m_isSearching);
    m_addButton->setEnabled(!m_isSearching);
    m_clearButton->setEnabled(!m_contextFiles.isEmpty());
}

} // namespace doveraz
