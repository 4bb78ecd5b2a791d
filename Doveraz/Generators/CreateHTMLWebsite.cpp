/*
 * Shows a sheet that asks for a name and a description, has a language model write a three-file
 * website, and hands the finished folder to a callback. createProject() checks the name, makes the
 * folder with its files and then starts the coroutine generate(), which streams progress into the
 * log and writes the reply over those files. m_isCreating marks a running generation: it blocks a
 * second start and the closing of the sheet, and render() derives the widgets' state from it. A
 * run that fails after making the folder takes the folder away again, so the name stays free.
 */
#include "Doveraz/Generators/CreateHTMLWebsite.h"

#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/ScrollColumn.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/WithAlpha.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <memory>

namespace doveraz {

namespace {

constexpr int websiteSheetWidth = 550;
constexpr int sheetHeight = 650;
constexpr int fieldRadius = 8;
constexpr int logHeight = 120;
constexpr int progressFadeMs = 200;
constexpr int headerSymbolSize = 34;   // the large-title size
constexpr int labelSymbolSize = 16;

// The id that generate() passes with the request; the sheet offers no choice of model.
const QString model = QStringLiteral("gemini-3.1-pro-preview");

// A parse error quotes the token it stopped in; for a reply cut off inside a
// file's text that is most of the reply. The position stays, the quote goes.
QString withoutQuotedToken(QString message)
{
    const QString marker = QStringLiteral("; last read: '");
    const qsizetype start = message.indexOf(marker);
    if (start < 0)
        return message;
    // Searched from the end, because the quoted token may itself contain this text. The count runs
    // through the closing quote, so "bad; last read: 'ab'; expected x" has start 3 and expected
    // 19, loses 17 characters and becomes "bad; expected x". With no such ending, everything from
    // the marker on is cut.
    const qsizetype expected = message.lastIndexOf(QStringLiteral("'; expected"));
    if (expected > start)
        message.remove(start, expected + 1 - start);
    else
        message.truncate(start);
    return message;
}

// The keys of a reply, shortened, for a message.
QString keyList(const SemanticEditResult &result)
{
    constexpr int shownKeys = 5;
    constexpr int keyLength = 60;
    QStringList keys;
    // A key of 61 characters becomes its first 59 and an ellipsis, 60 in all; one of exactly 60
    // stays whole. A reply with seven keys shows five and a final ellipsis, and one without keys
    // reads "none".
    for (auto entry = result.constBegin(); entry != result.constEnd() && keys.size() < shownKeys; ++entry)
        keys.append(entry.key().size() > keyLength ? entry.key().left(keyLength - 1) + QChar(0x2026) : entry.key());
    if (result.size() > shownKeys)
        keys.append(QStringLiteral("\u2026"));
    return keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "));
}

// A rectangle painted behind its children: an optional fill and a one-point
// stroke, with rounded corners when a radius is given.
class FilledBox : public QWidget
{
public:
    FilledBox(QColor fill, QColor stroke, int radius, QWidget *parent)
        : QWidget(parent), m_fill(fill), m_stroke(stroke), m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A one-point pen is centred on its path, so the path is drawn half a point inside the
        // widget. In a box 10 wide it runs from 0.5 to 9.5 and the stroke covers 0 to 10; without
        // the inset its outer half would be clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, m_radius, m_radius);
        painter.fillPath(path, m_fill);
        // An invalid colour, such as the default QColor() that the header and footer pass, means
        // no outline.
        if (m_stroke.isValid()) {
            painter.setPen(QPen(m_stroke, 1));
            painter.drawPath(path);
        }
    }

private:
    QColor m_fill;
    QColor m_stroke;
    int m_radius;
};

// The description editor asks for no more than its minimum height and takes
// whatever room the form has left, so the progress block fits below it
// without the form scrolling the name out of sight.
class PromptEditor : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

    // Follows whatever setMinimumHeight() was given, 140 in this sheet. The Expanding size policy
    // set beside it is what lets the editor grow past that.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }
};

// The header's globe, drawn: icon themes here have none.
QPixmap globePixmap(const QColor &tint, int size, qreal ratio)
{
    // The pixmap holds device pixels while the painter works in logical ones: size 34 at ratio 2
    // gives 68 by 68 pixels, still drawn on as 34 by 34. The ratio must be set before the painter
    // is opened.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, size / 14.0));
    const QRectF ball = QRectF(0, 0, size, size).adjusted(2, 2, -2, -2);
    painter.drawEllipse(ball);
    painter.drawEllipse(ball.adjusted(ball.width() * 0.28, 0, -ball.width() * 0.28, 0));
    painter.drawLine(QPointF(ball.center().x(), ball.top()), QPointF(ball.center().x(), ball.bottom()));
    painter.drawLine(QPointF(ball.left(), ball.center().y()), QPointF(ball.right(), ball.center().y()));
    // The two parallels are shortened to stay within the circle. At size 34 the ball is 30 wide,
    // so they lie 7.2 from the centre and reach 12.3 to each side, where the circle itself is
    // about 13.2 wide.
    const qreal latitude = ball.height() * 0.24;
    const qreal inset = ball.width() * 0.09;
    painter.drawLine(QPointF(ball.left() + inset, ball.center().y() - latitude),
                     QPointF(ball.right() - inset, ball.center().y() - latitude));
    painter.drawLine(QPointF(ball.left() + inset, ball.center().y() + latitude),
                     QPointF(ball.right() - inset, ball.center().y() + latitude));
    return pixmap;
}

QLabel *symbolLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Rendered at the parent's pixel ratio so the symbol stays sharp on dense screens; the label's
    // fixed size is in logical pixels.
    label->setPixmap(symbolIcon(symbol).pixmap(QSize(size, size), parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// The symbol in one colour, as the platform tints its symbols.
QLabel *tintedSymbolLabel(const QString &symbol, int size, const QColor &tint, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(tintedPixmap(symbolIcon(symbol).pixmap(QSize(size, size), parent->devicePixelRatioF()), tint));
    label->setFixedSize(size, size);
    return label;
}

// A block heading: a symbol and its text in the headline font.
QWidget *blockLabel(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbol, labelSymbolSize, row));
    layout->addWidget(textStyleLabel(text, TextStyle::headline, row, QFont::DemiBold));
    layout->addStretch();
    return row;
}

// The rounded fill and stroke every input sits on.
FilledBox *fieldBox(QWidget *parent)
{
    // Fill and outline are the window's text colour at low opacity, so they show as a faint tint
    // on both a light and a dark background.
    const QColor primary = parent->palette().color(QPalette::WindowText);
    return new FilledBox(withAlpha(primary, 0.04), withAlpha(primary, 0.1), fieldRadius, parent);
}

// An input drawn without frame or background of its own, so the box behind it shows.
void makeTransparent(QWidget *input)
{
    // Changes the widget's own palette only. A scrolling editor paints its background through its
    // viewport, so callers also switch off the viewport's fill.
    QPalette palette = input->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    input->setPalette(palette);
    input->setAutoFillBackground(false);
}

} // namespace

// The order counts: writeGeneratedFiles() takes the first name as the page a site cannot do
// without. requestText() and the error messages spell the names out again, so a change here has to
// be made there too.
const QStringList &CreateHTMLWebsite::fileNames()
{
    static const QStringList names{QStringLiteral("index.html"), QStringLiteral("styles.css"), QStringLiteral("script.js")};
    return names;
}

// The description goes last and unchanged, after the names of the files the model is to fill. An
// empty description is not refused; the request then ends after its fixed text.
QString CreateHTMLWebsite::requestText(const QString &prompt)
{
    return QStringLiteral("I have created a new website project with empty files: index.html, styles.css, script.js.\n"
                          "Please generate the content for these files to build the following website:\n")
        + prompt;
}

// Builds the header, the scrolling form and the footer, then connects the signals. The error and
// progress blocks are created once here and only shown or hidden later, so createProject() and
// generate() can rely on the log and the labels being there.
CreateHTMLWebsite::CreateHTMLWebsite(std::function<void(const QUrl &)> onWebsiteCreated, QWidget *parent)
    : QDialog(parent)
    , m_onWebsiteCreated(std::move(onWebsiteCreated))
{
    setObjectName(QStringLiteral("createHTMLWebsite"));
    setWindowModality(Qt::WindowModal);
    // The size never changes, so when the error or progress block appears the form has to find the
    // room: first from the description editor, then by scrolling.
    setFixedSize(websiteSheetWidth, sheetHeight);
    const QColor primary = palette().color(QPalette::WindowText);

    // Header
    auto *header = new FilledBox(withAlpha(primary, 0.03), QColor(), 0, this);
    header->setObjectName(QStringLiteral("header"));
    auto *headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(4);
    auto *title = textStyleLabel(QStringLiteral("Create New Website"), TextStyle::title3, header, QFont::DemiBold);
    title->setObjectName(QStringLiteral("titleLabel"));
    setWindowTitle(title->text());
    headerTexts->addWidget(title);
    headerTexts->addWidget(
        secondaryLabel(textStyleLabel(QStringLiteral("Generate a modern web project with AI"), TextStyle::caption, header)));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 24, 24, 24);
    headerRow->addLayout(headerTexts);
    headerRow->addStretch();
    auto *globe = new QLabel(header);
    globe->setObjectName(QStringLiteral("globeSymbol"));
    // Drawn in the placeholder colour at 0.15 opacity, so it sits behind the title as decoration.
    globe->setPixmap(globePixmap(withAlpha(header->palette().color(QPalette::PlaceholderText), 0.15), headerSymbolSize,
                                 devicePixelRatioF()));
    headerRow->addWidget(globe);

    // Form
    const ScrollColumn formScroll = verticalScrollColumn(this);
    QScrollArea *scroll = formScroll.area;
    scroll->setObjectName(QStringLiteral("formScroll"));
    QWidget *form = formScroll.content;
    form->setObjectName(QStringLiteral("form"));
    QVBoxLayout *formColumn = formScroll.column;
    formColumn->setContentsMargins(24, 24, 24, 24);
    formColumn->setSpacing(24);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(8);
    nameBlock->addWidget(blockLabel(QStringLiteral("folder"), QStringLiteral("Project Name"), form));
    auto *nameBox = fieldBox(form);
    m_nameField = new QLineEdit(nameBox);
    m_nameField->setObjectName(QStringLiteral("projectNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("e.g. Portfolio"));
    m_nameField->setFrame(false);
    makeTransparent(m_nameField);
    auto *nameLayout = new QVBoxLayout(nameBox);
    nameLayout->setContentsMargins(12, 12, 12, 12);
    nameLayout->addWidget(m_nameField);
    nameBlock->addWidget(nameBox);
    formColumn->addLayout(nameBlock);

    auto *promptBlock = new QVBoxLayout;
    promptBlock->setSpacing(8);
    promptBlock->addWidget(blockLabel(QStringLiteral("text.alignleft"), QStringLiteral("Description"), form));
    auto *hint = secondaryLabel(textStyleLabel(
        QStringLiteral("Describe the website you want to build. Be specific about layout, style, and features."),
        TextStyle::caption, form));
    hint->setWordWrap(true);
    promptBlock->addWidget(hint);
    auto *promptBox = fieldBox(form);
    m_promptEditor = new PromptEditor(promptBox);
    m_promptEditor->setObjectName(QStringLiteral("projectPromptEditor"));
    m_promptEditor->setPlaceholderText(
        QStringLiteral("e.g. A modern landing page for a coffee shop with a dark theme, a hero image section, and a contact form..."));
    m_promptEditor->setFrameShape(QFrame::NoFrame);
    m_promptEditor->setMinimumHeight(140);
    m_promptEditor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    makeTransparent(m_promptEditor);
    // The transparent palette set above covers the editor's base colour; the viewport's own fill
    // has to go as well for the rounded box to show through.
    m_promptEditor->viewport()->setAutoFillBackground(false);
    auto *promptLayout = new QVBoxLayout(promptBox);
    promptLayout->setContentsMargins(8, 8, 8, 8);
    promptLayout->addWidget(m_promptEditor);
    promptBlock->addWidget(promptBox);
    formColumn->addLayout(promptBlock);

    m_errorBlock = new FilledBox(withAlpha(Qt::red, 0.08), QColor(), fieldRadius, form);
    m_errorBlock->setObjectName(QStringLiteral("errorBlock"));
    auto *errorRow = new QHBoxLayout(m_errorBlock);
    errorRow->setContentsMargins(12, 12, 12, 12);
    errorRow->setAlignment(Qt::AlignTop);
    auto *errorSymbol =
        tintedSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), labelSymbolSize, Qt::red, m_errorBlock);
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    // Error texts come from the file system and the server: plain text only.
    m_errorLabel = textStyleLabel(QString(), TextStyle::callout, m_errorBlock);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, Qt::red);
    m_errorLabel->setPalette(errorPalette);
    errorRow->addWidget(m_errorLabel, 1);
    formColumn->addWidget(m_errorBlock);

    m_progressBlock = new QWidget(form);
    m_progressBlock->setObjectName(QStringLiteral("progressBlock"));
    auto *progressColumn = new QVBoxLayout(m_progressBlock);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(10);
    auto *progressRow = new QHBoxLayout;
    progressRow->setSpacing(8);
    progressRow->addWidget(new ProgressSpinner(16, m_progressBlock));
    auto *progressTitle = textStyleLabel(QStringLiteral("Generating Project Structure..."), TextStyle::headline,
                                         m_progressBlock, QFont::DemiBold);
    progressTitle->setObjectName(QStringLiteral("progressTitle"));
    progressRow->addWidget(progressTitle);
    progressRow->addStretch();
    progressColumn->addLayout(progressRow);
    // The log keeps a dark background in any colour scheme, which is why its text colour below is
    // a fixed translucent white and not one from the palette.
    auto *logBox = new FilledBox(withAlpha(Qt::black, 0.8), QColor(), fieldRadius, m_progressBlock);
    logBox->setFixedHeight(logHeight);
    m_log = new StreamLogView(logBox);
    m_log->setObjectName(QStringLiteral("streamLog"));
    m_log->setPlaceholderText(QStringLiteral("Initializing AI model..."));
    m_log->setFrameShape(QFrame::NoFrame);
    QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    logFont = textStyleFont(TextStyle::caption, logFont);
    m_log->setFont(logFont);
    QPalette logPalette = m_log->palette();
    logPalette.setColor(QPalette::Base, Qt::transparent);
    // The secondary text colour as it reads on the dark log.
    const QColor logText = withAlpha(Qt::white, 0.6);
    logPalette.setColor(QPalette::Text, logText);
    logPalette.setColor(QPalette::PlaceholderText, logText);
    m_log->setPalette(logPalette);
    m_log->viewport()->setAutoFillBackground(false);
    auto *logLayout = new QVBoxLayout(logBox);
    logLayout->setContentsMargins(8, 8, 8, 8);
    logLayout->addWidget(m_log);
    progressColumn->addWidget(logBox);
    formColumn->addWidget(m_progressBlock);

    // Footer
    auto *footer = new FilledBox(withAlpha(primary, 0.03), QColor(), 0, this);
    footer->setObjectName(QStringLiteral("footer"));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), footer);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // An auto-default button becomes the default one when it gets the focus. Without this,
    // pressing Enter after tabbing to Cancel would no longer mean Create Project.
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(QStringLiteral("Create Project"), footer);
    m_createButton->setObjectName(QStringLiteral("createProjectButton"));
    m_createButton->setDefault(true);
    m_createButton->setMinimumWidth(100);
    QFont createFont = m_createButton->font();
    createFont.setWeight(QFont::DemiBold);
    m_createButton->setFont(createFont);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 20, 20, 20);
    footerRow->addWidget(m_cancelButton);
    footerRow->addStretch();
    footerRow->addWidget(m_createButton);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(header);
    stack->addWidget(horizontalDivider(this));
    // The form alone has a stretch factor, so it takes all the height that the header and footer
    // leave.
    stack->addWidget(scroll, 1);
    stack->addWidget(horizontalDivider(this));
    stack->addWidget(footer);

    // The name decides whether Create Project is enabled, so each edit renders again. The
    // description decides nothing on screen and is only stored.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_newProjectName = text;
        render();
    });
    connect(m_promptEditor, &QPlainTextEdit::textChanged, this,
            [this] { m_newProjectPrompt = m_promptEditor->toPlainText(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &CreateHTMLWebsite::reject);
    connect(m_createButton, &QPushButton::clicked, this, &CreateHTMLWebsite::createProject);

    // Hidden before the first render(): that one then finds the progress block already in its idle
    // state and starts no fade as the sheet opens.
    m_errorBlock->hide();
    m_progressBlock->hide();
    render();
}

CreateHTMLWebsite::~CreateHTMLWebsite()
{
    // Lets a request that is still running know that nobody waits for it any more; generate() also
    // checks for the deleted sheet itself when it resumes.
    m_cancellation.cancel();
}

// The log's whole text since the last start: the model's reasoning, and also the bracketed error
// lines that applyStreamUpdate() adds.
QString CreateHTMLWebsite::streamReasoning() const
{
    return m_log->text();
}

// Feeds the log while the request runs. An error event only adds a line here; the run ends in
// failure when the awaited call in generate() throws.
void CreateHTMLWebsite::applyStreamUpdate(const CloudStreamEventKind &update)
{
    switch (update.kind()) {
    case CloudStreamEventKind::Case::reasoning:
        m_log->appendText(update.text());
        break;
    case CloudStreamEventKind::Case::error:
        m_log->appendText(QStringLiteral("\n[Error: ") + update.text() + QLatin1Char(']'));
        break;
    // The file contents are taken from the result of the awaited call, so they are not shown piece
    // by piece. The cases are listed without a default so that a compiler can point out a new one.
    case CloudStreamEventKind::Case::content:
    case CloudStreamEventKind::Case::status:
    case CloudStreamEventKind::Case::complete:
        break;
    }
}

// The checks that need no writing come first, so a refused name leaves nothing on disk. Then the
// folder and its files are made, and only after that does the sheet switch to its running state
// and start generate(). Each refusal but the silent ones puts its reason in the error block.
void CreateHTMLWebsite::createProject()
{
    if (m_isCreating)
        return;
    const std::optional<QString> documents = documentsFolder();
    if (!documents) {
        setCreateError(QStringLiteral("Cannot access Documents folder."));
        return;
    }
    // Says nothing, as the button is already disabled for a blank name.
    if (m_newProjectName.trimmed().isEmpty())
        return;
    QString name;
    try {
        // Refuses names that would not be one folder inside Documents ("..", "a/b").
        name = Create::checkedProjectName(m_newProjectName);
    } catch (const Error &error) {
        setCreateError(error.description());
        return;
    }
    const QString folderPath = *documents + QLatin1Char('/') + name;
    const QFileInfo existing(folderPath);
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // asked about too. Otherwise such a name would look free.
    if (existing.exists() || existing.isSymLink()) {
        setCreateError(QStringLiteral("A folder named '") + name + QStringLiteral("' already exists in Documents."));
        return;
    }
    const QUrl folder = QUrl::fromLocalFile(folderPath);
    QList<QUrl> files;
    for (const QString &file : fileNames())
        files.append(QUrl::fromLocalFile(folderPath + QLatin1Char('/') + file));
    try {
        // Asked before the folder is made, with the names of the files to come, so a path that is
        // too long is refused without leaving an empty folder behind.
        Create::checkPathsFit(folderPath, fileNames());
    } catch (const Error &error) {
        setCreateError(error.description());
        return;
    }
    try {
        Create::createFolder(folder, false);
    } catch (...) {
        setCreateError(describe(std::current_exception()));
        return;
    }
    try {
        // The request tells the model that these files exist, so they are made before it is sent.
        // A file the reply leaves out stays as written here.
        Create::writeTextFile(files);
    } catch (...) {
        // The folder is this run's: without it the same name can be tried again.
        Create::MadeFolder made;
        // Given the path only now that writing has failed; the folder goes when this object is
        // destroyed without keep() having been called.
        made.made(folderPath);
        setCreateError(describe(std::current_exception()));
        return;
    }

    // Set before generate() is called, because a coroutine task runs at once up to its first
    // suspension. Were it set afterwards, a run that failed straight away would clear the flag
    // first and the sheet would then stay locked.
    m_isCreating = true;
    m_createError.reset();
    m_log->clear();
    render();
    startDetached(generate(folder, files), this, {});
}

// Escape and the window's close button also arrive here, so ignoring the call keeps the sheet open
// until the run has ended, not just the Cancel button.
void CreateHTMLWebsite::reject()
{
    if (m_isCreating)
        return;
    QDialog::reject();
}

// The arguments are taken by value: createProject() returns at the first suspension and its own
// folder and files are gone while this still needs them.
QCoro::Task<> CreateHTMLWebsite::generate(QUrl folder, QList<QUrl> files)
{
    // The sheet can be deleted during the wait. The update handler and the code after the wait go
    // through this pointer, which turns null then, before they touch a member.
    QPointer<CreateHTMLWebsite> self(this);
    const QString request = requestText(m_newProjectPrompt);
    const CloudStreamUpdateHandler onUpdate = [self](const CloudStreamEventKind &update) {
        if (self)
            self->applyStreamUpdate(update);
    };
    // A local one lives in the coroutine's frame, so what the service is given does not depend on
    // the sheet still being there.
    const CancellationToken cancellation = m_cancellation;
    GenericLLMService service(std::make_shared<CloudLLMService>());
    // A run that makes no website leaves no folder: the same name can be generated again.
    Create::MadeFolder made;
    made.made(folder.toLocalFile());
    try {
        // The sheet stays responsive while this waits, and the handler fills the log. Failures of
        // the request and of writeGeneratedFiles() end in the same catch block and are reported
        // alike.
        const SemanticEditResult result =
            co_await service.semanticEditStream(model, request, QString(), files, std::nullopt, onUpdate, cancellation);
        if (!self)
            co_return;
        writeGeneratedFiles(result, folder);
    } catch (...) {
        // A deleted sheet has no label left to show the error in. Leaving here, like the return
        // below, skips keep(), so the folder is removed.
        if (!self)
            co_return;
        m_isCreating = false;
        m_createError = QStringLiteral("Generation failed: ") + withoutQuotedToken(describe(std::current_exception()));
        render();
        co_return;
    }
    // Reached only once the files are written. It comes before accept() and the callback, so the
    // folder is certain to stay when the receiver opens it.
    made.keep();
    m_isCreating = false;
    render();
    // Whoever receives the sheet's end may delete it: keep what is still needed.
    const std::function<void(const QUrl &)> onCreated = m_onWebsiteCreated;
    accept();
    // Only the local copy and the folder parameter are used from here on, never a member, as the
    // sheet may be gone.
    if (onCreated)
        onCreated(folder);
}

QString CreateHTMLWebsite::fileNameForKey(const QString &key, const QUrl &folder)
{
    if (fileNames().contains(key))
        return key;
    // The request listed the files by URL; the reply may key them so too.
    const QUrl url(key, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    for (const QString &name : fileNames()) {
        const QUrl file = QUrl::fromLocalFile(folder.toLocalFile() + QLatin1Char('/') + name);
        // The key may match as text or as a parsed URL, so a difference in spelling that parsing
        // evens out does no harm.
        if (key == urlString(file) || url == file)
            return name;
    }
    return {};
}

// Goes through the reply twice: first to judge it as a whole, then to write. A reply that is
// refused therefore throws before any file has been touched.
void CreateHTMLWebsite::writeGeneratedFiles(const SemanticEditResult &result, const QUrl &folder)
{
    // A website is its page: without one, styles and a script open as nothing.
    bool filled = false;
    bool page = false;
    for (auto entry = result.constBegin(); entry != result.constEnd(); ++entry) {
        // An entry without a value gets an empty name, which keeps the two lines below from
        // reading a value that is not there.
        const QString name = entry.value() ? fileNameForKey(entry.key(), folder) : QString();
        filled = filled || (!name.isEmpty() && !entry.value()->trimmed().isEmpty());
        page = page || (name == fileNames().first() && !entry.value()->trimmed().isEmpty());
    }
    // Tested first because a reply that fills nothing also has no page, and this message fits it
    // better. A blank index.html beside a styles.css with rules passes here and is refused by the
    // next test. Text of spaces alone counts as empty.
    if (!filled)
        throw Error(QStringLiteral("Doveraz.CreateHTMLWebsite"), 1,
                    QStringLiteral("The model's reply filled none of index.html, styles.css and script.js (its keys: %1).")
                        .arg(keyList(result)));
    if (!page)
        throw Error(QStringLiteral("Doveraz.CreateHTMLWebsite"), 2,
                    QStringLiteral("The model's reply left index.html empty, so there is no page (its keys: %1).")
                        .arg(keyList(result)));
    const QString folderPath = folder.toLocalFile();
    for (auto entry = result.constBegin(); entry != result.constEnd(); ++entry) {
        if (!entry.value())
            continue;
        // Only the files this sheet made: a key naming another page, a folder
        // or a way out of the site folder is not a path to write to.
        const QString name = fileNameForKey(entry.key(), folder);
        if (name.isEmpty())
            continue;
        // Text that is present but blank is written too, so an empty script.js in the reply is
        // accepted once the page has content.
        writeFileAtomically(folderPath + QLatin1Char('/') + name, entry.value()->toUtf8());
    }
}

// For refusals before a run starts. It leaves m_isCreating alone, whereas generate() clears the
// flag and sets the error together so that one render() shows both.
void CreateHTMLWebsite::setCreateError(const QString &message)
{
    m_createError = message;
    render();
}

// Brings the widgets in line with m_isCreating, m_createError and m_newProjectName. Nothing
// watches these members, so code that changes one has to call this afterwards.
void CreateHTMLWebsite::render()
{
    m_nameField->setEnabled(!m_isCreating);
    m_promptEditor->setEnabled(!m_isCreating);
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && !m_newProjectName.trimmed().isEmpty());
    m_createButton->setText(m_isCreating ? QStringLiteral("Creating...") : QStringLiteral("Create Project"));
    m_errorLabel->setText(m_createError.value_or(QString()));
    m_errorBlock->setVisible(m_createError.has_value());
    // Fades only when the block is in the wrong state: hidden while creating, or not hidden while
    // idle. isHidden() reports the block's own setting, whereas isVisible() would also be false
    // whenever the sheet itself is not on screen.
    if (m_isCreating == m_progressBlock->isHidden())
        ViewAnimation::fade(m_progressBlock, m_isCreating, progressFadeMs);
}

} // namespace doveraz
