#pragma once

#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QTextBrowser;
class QTextDocument;
class QVBoxLayout;

namespace doveraz {

// One markdown text as styled rich text, built lazily and shared: a text not
// rendered before first shows a placeholder as tall as up to three of its
// lines while a build waits for a later turn of the event loop; the result
// goes into the process-wide MarkdownViewCache, where every later view of the
// same text finds it at once. The build waits in the MarkdownBuildQueue of
// the window the view is in (handed down by the view environment), a few
// milliseconds' worth per turn. Each view shows its own copy of the cached
// document, coloured for its palette and recoloured when the palette changes.
//
// Embedded mode is the text alone, sized to its height (chat bubbles, history
// rows). Full mode puts a header of Create Ticket (only with an action), Copy
// and Close above a scrolling body; Close and Create Ticket close the window
// that shows the view. Copy and Create Ticket always use the raw markdown.
//
// The text comes from a model: a link opens only when the user clicks it, and
// only an http or https link; nothing in the text is ever loaded.
class FancyTextRenderingView : public QWidget
{
    Q_OBJECT

public:
    using CreateTicketAction = std::function<void(const QString &markdown)>;

    FancyTextRenderingView(const QString &markdown, bool isEmbedded, CreateTicketAction onCreateTicket,
                           QWidget *parent = nullptr);

    const QString &markdown() const { return m_markdown; }
    bool isEmbedded() const { return m_isEmbedded; }
    bool isShowingPlaceholder() const { return m_placeholder != nullptr; }
    // The rendered text; null while the placeholder shows.
    QTextBrowser *textView() const { return m_browser; }

    // Embedded mode: the widest the text may be. The view hugs its text up to
    // that width and wraps beyond it.
    void setAvailableWidth(int width);

    // What the text is shown on (the window's background unless set).
    void setSurface(MarkdownDocumentBuilder::Surface surface);

    // What a click on a link does: opens http and https links in the
    // desktop's browser and nothing else. Returns whether it opened one.
    static bool openClickedLink(const QUrl &url);

signals:
    // The rendered text took the placeholder's place (textView() is set).
    void rendered();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void construct();
    void showDocument(const std::shared_ptr<const QTextDocument> &document);
    void showPlaceholder();
    void updateHugWidth();
    void dismiss();
    bool isDark() const;

    const QString m_markdown;
    const bool m_isEmbedded;
    const CreateTicketAction m_onCreateTicket;
    // What this view built, kept in case the cache has dropped it since.
    std::shared_ptr<const QTextDocument> m_constructed;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_placeholder = nullptr;
    QTextBrowser *m_browser = nullptr;
    bool m_shownDark = false;
    MarkdownDocumentBuilder::Surface m_surface = MarkdownDocumentBuilder::Surface::window;
    int m_availableWidth = -1;
};

} // namespace doveraz
