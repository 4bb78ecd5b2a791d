#include "Doveraz/Generators/CreateFileSheet.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/TextStyle.h"

#include <QCoro/QCoroTimer>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace doveraz {

namespace {

// Between the last file written and the workspace taking over.
constexpr std::chrono::milliseconds finishPause(500);

} // namespace

CreateFileSheet::CreateFileSheet(Inputs inputs, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("createFileSheet"));
    setWindowTitle(QStringLiteral("New File"));
    setMinimumSize(420, 200);

    auto *title = new QLabel(QStringLiteral("New File"), this);
    title->setObjectName(QStringLiteral("createFileTitle"));
    title->setFont(textStyleFont(TextStyle::title2, font(), QFont::DemiBold));

    const QString relative =
        relativePath(m_inputs.initialFolderURL.toLocalFile(), m_inputs.projectRootURL.toLocalFile());
    auto *folder = new QLabel(QStringLiteral("In: /") + relative, this);
    folder->setObjectName(QStringLiteral("createFileFolder"));
    folder->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("createFileCancelButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &CreateFileSheet::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(folder);
    layout->addStretch();
    layout->addWidget(buttons);
}

CreateFileSheet::~CreateFileSheet() = default;

void CreateFileSheet::reject()
{
    // The workspace is still taking over created files: closing waits for it.
    if (m_finishing)
        return;
    if (m_inputs.onDismiss)
        m_inputs.onDismiss();
    QDialog::reject();
}

QCoro::Task<> CreateFileSheet::finishRun(QList<QUrl> createdFiles)
{
    QPointer<CreateFileSheet> self(this);
    m_finishing = true;
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(finishPause);
    co_await pause;
    if (!self)
        co_return;
    if (!createdFiles.isEmpty() && m_inputs.onSuccess) {
        std::function<QCoro::Task<>(QList<QUrl>)> onSuccess = m_inputs.onSuccess;
        co_await onSuccess(createdFiles);
        if (!self)
            co_return;
    }
    m_finishing = false;
    reject();
}

} // namespace doveraz
