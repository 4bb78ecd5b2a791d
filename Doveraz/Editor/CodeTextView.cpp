#include "Doveraz/Editor/CodeTextView.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace doveraz {

// Scintilla's interface for filling a new document from another thread, as
// SCI_CREATELOADER hands it out (QScintilla installs no header for it). The
// document it fills has no view and no watcher yet, so nothing else touches
// it meanwhile. Not in an anonymous namespace: the compiler would take it
// that nothing implements it and turn every call into a pure virtual call.
class DocumentLoader
{
public:
    virtual int Release() = 0;
    // A status code: SC_STATUS_OK, or why the data could not be added.
    virtual int AddData(const char *data, std::ptrdiff_t length) = 0;
    virtual void *ConvertToDocument() = 0;

protected:
    ~DocumentLoader() = default;
};

namespace {

// The worker adds the text in pieces, so a dropped load ends soon.
constexpr qsizetype loadPieceBytes = 1024 * 1024;

} // namespace

struct CodeTextView::BackgroundLoad
{
    DocumentLoader *loader = nullptr;
    std::atomic<bool> dropped{false};
    std::function<void(bool)> shown;

    ~BackgroundLoad()
    {
        // A load that was never shown frees its document, on whichever
        // thread lets go of it last.
        if (loader)
            loader->Release();
    }
};

CodeTextView::CodeTextView(QWidget *parent)
    : QsciScintilla(parent)
{
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int, int modificationType, const char *, int, int, int, int, int, int, int) {
                textModified(modificationType);
            });
}

CodeTextView::~CodeTextView()
{
    dropBackgroundLoad();
    qDeleteAll(std::exchange(m_heldInput, {}));
}

void CodeTextView::setTextDidChange(std::function<void()> callback)
{
    m_textDidChange = std::move(callback);
}

void CodeTextView::textModified(int modificationType)
{
    if (!(modificationType & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT)) || m_changePending)
        return;
    m_changePending = true;
    if (m_eventDepth == 0)
        QMetaObject::invokeMethod(this, &CodeTextView::runPendingTextDidChange, Qt::QueuedConnection);
}

void CodeTextView::runPendingTextDidChange()
{
    if (!m_changePending)
        return;
    m_changePending = false;
    if (m_textDidChange)
        m_textDidChange();
    // What the callback inserted is its own change: it is not reported again.
    m_changePending = false;
}

bool CodeTextView::loadInBackground(const QString &text, std::function<void(bool)> shown,
                                    std::function<void(const QByteArray &)> alsoOnWorker)
{
    dropBackgroundLoad();
    // No room reserved up front: the worker grows the document, not this thread.
    auto *loader = reinterpret_cast<DocumentLoader *>(
        SendScintilla(SCI_CREATELOADER, 0UL, long(SC_DOCUMENTOPTION_DEFAULT)));
    if (!loader)
        return false;
    auto load = std::make_shared<BackgroundLoad>();
    load->loader = loader;
    load->shown = std::move(shown);
    m_load = load;

    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load] {
        watcher->deleteLater();
        if (m_load == load)
            showLoadedDocument(load, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([load, text, alsoOnWorker = std::move(alsoOnWorker)] {
        const QByteArray bytes = text.toUtf8();
        for (qsizetype at = 0; at < bytes.size(); at += loadPieceBytes) {
            if (load->dropped.load(std::memory_order_relaxed))
                return false;
            const qsizetype length = std::min(loadPieceBytes, bytes.size() - at);
            if (load->loader->AddData(bytes.constData() + at, length) != SC_STATUS_OK)
                return false;
        }
        if (alsoOnWorker)
            alsoOnWorker(bytes);
        return true;
    }));
    return true;
}

void CodeTextView::dropBackgroundLoad()
{
    if (!m_load)
        return;
    m_load->dropped.store(true, std::memory_order_relaxed);
    m_load.reset();
}

void CodeTextView::showLoadedDocument(const std::shared_ptr<BackgroundLoad> &load, bool complete)
{
    m_load.reset();
    if (!complete) {
        load->shown(false);
        return;
    }
    void *document = load->loader->ConvertToDocument();
    load->loader = nullptr; // its one reference is the document's now
    // Switching documents while lines wrap lays out every line at once;
    // wrapping set again afterwards runs when idle, the visible lines first.
    SendScintilla(SCI_SETWRAPMODE, long(SC_WRAP_NONE));
    // The switch resets the line-end mode (QsciDocument keeps it the same way).
    const long eolMode = SendScintilla(SCI_GETEOLMODE);
    // QsciScintilla's own record of its document (for document() and
    // setDocument(), which this view never uses) still names the old one.
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document); // the view holds it now
    SendScintilla(SCI_SETEOLMODE, eolMode);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETSAVEPOINT);
    load->shown(true);
}

void CodeTextView::holdInput(bool hold)
{
    m_holdingInput = hold;
    // Replayed one by one: one of them may hold input again, keeping the rest.
    while (!m_holdingInput && !m_heldInput.isEmpty()) {
        std::unique_ptr<QEvent> event(m_heldInput.takeFirst());
        QCoreApplication::sendEvent(this, event.get());
    }
}

bool CodeTextView::holdsEvent(QEvent *event)
{
    if (!m_holdingInput)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        m_heldInput.append(event->clone());
        event->accept();
        return true;
    default:
        return false;
    }
}

bool CodeTextView::handleEvent(const std::function<bool()> &handler)
{
    bool handled = false;
    {
        QScopedValueRollback<int> depth(m_eventDepth, m_eventDepth + 1);
        handled = handler();
    }
    if (m_eventDepth == 0)
        runPendingTextDidChange();
    return handled;
}

bool CodeTextView::event(QEvent *event)
{
    if (holdsEvent(event))
        return true;
    return handleEvent([&] { return QsciScintilla::event(event); });
}

bool CodeTextView::viewportEvent(QEvent *event)
{
    return handleEvent([&] { return QsciScintilla::viewportEvent(event); });
}

} // namespace doveraz
