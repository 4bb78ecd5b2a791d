#pragma once

#include "Doveraz/Index/SemanticVectorStore.h"
#include "Platform/UI/Binding.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace doveraz {

// The sheet in which the user picks attachments (check boxes) and, when the
// presenter asks for it, one main file among semantic hits. It searches
// nothing and closes nothing: every click is written through the bindings at
// once, Confirm and Cancel only call the presenter's actions, and the
// presenter ends the presentation (dismiss()) and re-renders it (render())
// when its bound values change elsewhere.
class FileChooserSheet : public QDialog
{
    Q_OBJECT

public:
    using Hit = SemanticVectorStore::SearchHit;

    struct Inputs
    {
        Binding<QList<Hit>> hits;
        Binding<QSet<QUrl>> selection;
        // None: attachments only.
        std::optional<Binding<std::optional<QUrl>>> mainFile;
        std::function<void()> onConfirm;
        std::function<void()> onCancel;
    };

    explicit FileChooserSheet(Inputs inputs, QWidget *parent = nullptr);

    // The hits shown: each URL once at its first place, then those whose file
    // name holds the filter text (case-insensitive); never re-ordered.
    static QList<Hit> visibleHits(const QList<Hit> &hits, const QString &searchText);

    void render();
    // Ends the presentation; for the presenter's actions.
    void dismiss();

    void reject() override;

private:
    void fillAttachments(const QList<Hit> &visible);
    void fillMainFiles(const QList<Hit> &visible);

    Inputs m_inputs;
    QLineEdit *m_filter;
    QListWidget *m_mainFiles = nullptr;
    QListWidget *m_attachments;
    bool m_rendering = false;
};

} // namespace doveraz
