#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

namespace doveraz {

// The sheet that creates files in a project: it starts in a folder of the
// project and, once a run has written files, hands them to onSuccess and waits
// for it before it closes through onDismiss.
class CreateFileSheet : public QDialog
{
    Q_OBJECT

public:
    struct Inputs
    {
        QUrl projectRootURL;
        QUrl initialFolderURL;
        std::shared_ptr<SemanticIndex> vectorIndex;
        SemanticIndex::FileMap fileMap;
        std::function<void()> onDismiss;
        // Given the files a run created; the sheet waits for it.
        std::function<QCoro::Task<>(QList<QUrl>)> onSuccess;
    };

    explicit CreateFileSheet(Inputs inputs, QWidget *parent = nullptr);
    ~CreateFileSheet() override;

    const Inputs &inputs() const { return m_inputs; }

    // The end of a run that wrote these files: a short pause, onSuccess with
    // them (when there are any), then onDismiss.
    QCoro::Task<> finishRun(QList<QUrl> createdFiles);

public slots:
    void reject() override;

private:
    Inputs m_inputs;
    bool m_finishing = false;
};

} // namespace doveraz
