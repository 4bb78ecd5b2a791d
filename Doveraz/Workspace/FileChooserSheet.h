#pragma once

#include "Doveraz/Index/SemanticVectorStore.h"
#include "Platform/UI/Binding.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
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

    // How every presenter shows the chooser: while the one in `slot` is open
    // it is drawn again from its bindings; otherwise one made from `inputs()`
    // opens as a window-modal sheet of `presenter`, deleted once it closes,
    // and `slot` holds it. Returns the sheet shown.
    static FileChooserSheet *present(QPointer<FileChooserSheet> &slot, QWidget *presenter,
                                     const std::function<Inputs()> &inputs);
    // Ends the presentation in `slot`, if any, and empties it.
    static void endPresentation(QPointer<FileChooserSheet> &slot);

    // The hits shown: each URL once at its first place, then those whose file
    // name holds the filter text (case-insensitive); never re-ordered.
    static QList<Hit> visibleHits(const QList<Hit> &hits, const QString &searchText);

    void render();
    // Ends the presentation; for the presenter's actions.
    void dismiss();

    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Rows are built once per list of distinct hits; a keystroke only hides
    // and shows them, so typing stays cheap over thousands of hits.
    void rebuildRows(const QList<QUrl> &urls);
    void showCheckStates();
    void markMainFile();
    void setMainFileMark(QListWidgetItem *item, bool selected);
    void paintMainFileMarks();
    void applyFilter();

    Inputs m_inputs;
    QLineEdit *m_filter;
    QListWidget *m_mainFiles = nullptr;
    QListWidget *m_attachments;
    // The hit list the rows were built from, and each row's URL and file name.
    QList<Hit> m_rowsBuiltFrom;
    QList<QUrl> m_rowUrls;
    QStringList m_rowNames;
    int m_markedMainRow = -1;
    QIcon m_markedIcon;
    QIcon m_unmarkedIcon;
    bool m_rendering = false;
};

} // namespace doveraz
