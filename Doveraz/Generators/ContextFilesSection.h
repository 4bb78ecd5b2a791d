#pragma once

#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

namespace doveraz {

class FileChooserSheet;
class ProgressSpinner;
class VScrollChips;

// The "Context Files" block of the file-creation sheet: the chosen files as
// chips, "Add Context…" (a semantic search of the project with the typed name
// and prompt, then the file chooser over its hits) and "Clear".
//
// The chooser writes every toggle into the chosen set at once, so Cancel
// keeps what was switched; it only closes the chooser. A search that cannot
// run or fails offers every indexed file instead.
class ContextFilesSection : public QWidget
{
    Q_OBJECT

public:
    using Hit = SemanticVectorStore::SearchHit;

    struct Inputs
    {
        std::shared_ptr<SemanticIndex> vectorIndex; // null: no index
        SemanticIndex::FileMap fileMap;
        // The name and the prompt typed for the next queued file, in this order.
        std::function<std::pair<QString, QString>()> queryParts;
    };

    explicit ContextFilesSection(Inputs inputs, QWidget *parent = nullptr);
    ~ContextFilesSection() override;

    const QSet<QUrl> &contextFiles() const { return m_contextFiles; }
    void clear();

    bool isSearching() const { return m_isSearching; }
    const QList<Hit> &searchHits() const { return m_searchHits; }
    // The open chooser, or null.
    FileChooserSheet *fileChooser() const;

    // The name and the prompt, each left out when empty as typed, a blank
    // line between them.
    static QString contextQuery(const QString &name, const QString &prompt);
    // Every entry of the map at distance 0, by file name as the file browser
    // orders them (a file indexed in several pieces comes once per piece).
    static QList<Hit> fallbackHits(const SemanticIndex::FileMap &fileMap);

    // Searches with the typed name and prompt, keeps the hits and opens the chooser.
    QCoro::Task<> findContextFiles();
    // The hits for the query, nearest first; never fails: without an index,
    // for a blank query or when the search fails, the fallback list.
    QCoro::Task<QList<Hit>> searchContextFiles(QString query);

signals:
    void contextFilesChanged();

private:
    void addContext();
    void setContextFiles(const QSet<QUrl> &files);
    void showFileChooser();
    void closeFileChooser();
    void render();

    Inputs m_inputs;
    QSet<QUrl> m_contextFiles;
    QList<Hit> m_searchHits;
    bool m_isSearching = false;
    VScrollChips *m_chips;
    ProgressSpinner *m_spinner;
    QPushButton *m_addButton;
    QPushButton *m_clearButton;
    QPointer<FileChooserSheet> m_fileChooser;
};

} // namespace doveraz
