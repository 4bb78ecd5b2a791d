#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace doveraz {

// The "Context Files" block of the file-creation sheet: the chosen files as
// chips, "Add Context…" (a semantic search of the project with the typed name
// and prompt, then the file chooser over its hits) and "Clear".
class ContextFilesSection : public QWidget
{
    Q_OBJECT

public:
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

signals:
    void contextFilesChanged();

private:
    Inputs m_inputs;
    QSet<QUrl> m_contextFiles;
};

} // namespace doveraz
