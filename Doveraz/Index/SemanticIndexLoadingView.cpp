/*
 * Draws the card that follows an index build, in one of three forms: progress, failure or ready.
 * The setters store what they are given and call render, which alone decides which child widgets
 * are visible and what they say. The animations are driven separately: the setters for failure and
 * readiness start or stop the spinner, while the show and hide events start, resume or pause it.
 * Ready takes precedence over failure, and failure over progress. The spinner's flags outlast a
 * pause, so a hidden card that was animating still counts as spinning.
 */
#include "Doveraz/Index/SemanticIndexLoadingView.h"

#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace doveraz {

namespace {

// Shared by the spinner and the failure icon, so swapping one for the other does not move the text
// below.
constexpr int spinnerSize = 56;
constexpr int ringWidth = 4;
constexpr int dotSize = 10;
constexpr int turnMilliseconds = 1200;
constexpr int pulseMilliseconds = 1500;
// The 10 pixel dot grows to a ripple 25 pixels across, which stays well inside the ring.
constexpr double rippleMaxScale = 2.5;
constexpr double rippleRestOpacity = 0.8;
constexpr int progressBarWidth = 200;
constexpr int fileLineHeight = 16;


} // namespace

// The spinner: a faint track ring, a turning gradient arc, a centre dot and a
// ripple that grows out of the dot while it fades.
class SemanticIndexLoadingView::Spinner : public QWidget
{
public:
    // Sets up both animations but starts neither; that is left to start. A loop count of -1
    // repeats without end, and each new value asks for a repaint, which reads the current values
    // afresh.
    explicit Spinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(spinnerSize, spinnerSize);
        m_turn.setStartValue(0.0);
        m_turn.setEndValue(360.0);
        m_turn.setDuration(turnMilliseconds);
        m_turn.setLoopCount(-1);
        m_pulse.setStartValue(0.0);
        m_pulse.setEndValue(1.0);
        m_pulse.setDuration(pulseMilliseconds);
        m_pulse.setEasingCurve(QEasingCurve::OutCubic);
        m_pulse.setLoopCount(-1);
        connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
        connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

    // These say whether the animation values count, not whether the animations are running: pause
    // and resume leave them alone, while stop clears them.
    bool isSpinning = false;
    bool isPulsing = false;

    void start()
    {
        isSpinning = true;
        isPulsing = true;
        resume();
    }
    // Hidden, the animations pause so that a card nobody sees costs nothing.
    void resume()
    {
        // A paused animation goes on from where it stood, a stopped one begins anew and a running
        // one is left alone, so calling start twice does not make it jump.
        for (QVariantAnimation *animation : {&m_turn, &m_pulse}) {
            if (animation->state() == QAbstractAnimation::Paused)
                animation->resume();
            else if (animation->state() == QAbstractAnimation::Stopped)
                animation->start();
        }
    }
    void stop()
    {
        isSpinning = false;
        isPulsing = false;
        for (QVariantAnimation *animation : {&m_turn, &m_pulse})
            animation->stop();
        // A stopped animation sends no more values, so the resting picture needs a repaint of its
        // own.
        update();
    }
    void pause()
    {
        // Only running animations are paused, since Qt warns when a stopped one is asked to pause.
        for (QVariantAnimation *animation : {&m_turn, &m_pulse})
            if (animation->state() == QAbstractAnimation::Running)
                animation->pause();
    }

    // A stopped animation keeps its last value, so the flag is what brings the arc back to 0
    // degrees. The pulse below works the same way.
    double rotation() const { return isSpinning ? m_turn.currentValue().toDouble() : 0.0; }
    double pulse() const { return isPulsing ? m_pulse.currentValue().toDouble() : 0.0; }
    // Runs from 1 at rest to 2.5 at the end of a pulse; a pulse of 0.5 gives 1 + 1.5 × 0.5 = 1.75.
    double rippleScale() const { return 1.0 + (rippleMaxScale - 1.0) * pulse(); }
    // Falls as the ripple grows: 0.8 at rest, 0.4 at a pulse of 0.5, and 0 at the end, so the jump
    // back to the start of the loop begins from an invisible ripple.
    double rippleOpacity() const { return rippleRestOpacity * (1.0 - pulse()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.1f);
        const QPointF centre = QRectF(rect()).center();
        // A pen paints half its width on each side of the path. Moving the ring in by 2 pixels
        // makes it 52 across, so its outer edge just touches the 56 pixel widget instead of being
        // cut off.
        const double inset = ringWidth / 2.0;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);

        painter.setPen(QPen(secondary, ringWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawEllipse(ring);

        // Three quarters of the circle, clockwise from three o'clock, fading in
        // from clear along the way; turned as a whole.
        painter.save();
        // Rotation works about the origin, so the centre is moved there first and back afterwards.
        painter.translate(centre);
        painter.rotate(rotation());
        painter.translate(-centre);
        // A conical gradient runs anticlockwise while the arc is drawn clockwise, so the arc meets
        // the stops in reverse: it begins at the clear end, 1.0, and after 270 degrees has reached
        // 0.25, where the accent is three quarters opaque.
        QConicalGradient gradient(centre, 0);
        gradient.setColorAt(0.0, accent);
        // The same colour with no opacity, so the fade changes only the transparency and not the
        // hue.
        QColor clear = accent;
        clear.setAlpha(0);
        gradient.setColorAt(1.0, clear);
        painter.setPen(QPen(QBrush(gradient), ringWidth, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree, and a negative span goes clockwise.
        painter.drawArc(ring, 0, -270 * 16);
        painter.restore();

        const QRectF dot(centre.x() - dotSize / 2.0, centre.y() - dotSize / 2.0, dotSize, dotSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(dot);

        painter.save();
        painter.translate(centre);
        // Scaled about the dot's centre, as with the rotation above. The pen scales too, so the
        // outline widens from 1 to 2.5 pixels as the ripple grows.
        painter.scale(rippleScale(), rippleScale());
        painter.translate(-centre);
        // Multiplies with the pen's own opacity of 0.5, so the ripple begins at 0.8 × 0.5 = 0.4.
        painter.setOpacity(rippleOpacity());
        QColor rippleColour = accent;
        rippleColour.setAlphaF(0.5f);
        painter.setPen(QPen(rippleColour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(dot);
        painter.restore();
    }

private:
    QVariantAnimation m_turn;
    QVariantAnimation m_pulse;
};

namespace {

// The spinner is decoration: accessibility sees it as invisible.
class DecorationAccessible : public QAccessibleWidget
{
public:
    explicit DecorationAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Graphic)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Spinner has no Q_OBJECT macro and so no class name of its own for Qt to report; it is recognised
// by its object name, which must match the one the constructor sets. Returning null leaves other
// objects to the other factories.
QAccessibleInterface *spinnerAccessible(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->objectName() == QLatin1String("semanticIndexSpinner"))
        return new DecorationAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

SemanticIndexLoadingView::SemanticIndexLoadingView(int processed, int total, const QString &currentFile,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(this))
    , m_failureIcon(new QLabel(this))
    , m_title(new QLabel(QStringLiteral("Building Semantic Index"), this))
    , m_subtitle(new QLabel(QStringLiteral("Extracting embeddings and wiring project graph\u2026"), this))
    , m_progressBar(new QProgressBar(this))
    , m_fileLabel(new ElidedLabel(Qt::ElideRight, this))
    , m_notesLabel(new QLabel(this))
    , m_processed(processed)
    , m_total(total)
    , m_currentFile(currentFile)
{
    // A static local is initialised once, so the factory is installed a single time however many
    // cards are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(spinnerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setObjectName(QStringLiteral("semanticIndexLoadingView"));
    m_spinner->setObjectName(QStringLiteral("semanticIndexSpinner"));
    m_failureIcon->setObjectName(QStringLiteral("semanticIndexFailureIcon"));
    m_failureIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle")).pixmap(spinnerSize, spinnerSize));
    m_failureIcon->setFixedSize(spinnerSize, spinnerSize);
    m_failureIcon->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(QStringLiteral("semanticIndexTitle"));
    m_subtitle->setObjectName(QStringLiteral("semanticIndexSubtitle"));
    m_progressBar->setObjectName(QStringLiteral("semanticIndexProgress"));
    m_fileLabel->setObjectName(QStringLiteral("semanticIndexCurrentFile"));
    m_notesLabel->setObjectName(QStringLiteral("semanticIndexNotes"));
    // Notes quote commands, file names and server text.
    m_notesLabel->setTextFormat(Qt::PlainText);
    m_notesLabel->setWordWrap(true);
    m_notesLabel->setAlignment(Qt::AlignCenter);
    m_notesLabel->setFont(textStyleFont(TextStyle::caption, font()));
    m_notesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_title->setFont(textStyleFont(TextStyle::subheadline, font(), QFont::Medium));
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle->setFont(textStyleFont(TextStyle::caption, font()));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    // A failure's description may quote server text.
    m_subtitle->setTextFormat(Qt::PlainText);

    m_progressBar->setFixedWidth(progressBarWidth);
    m_progressBar->setTextVisible(false);

    // File names come from disk: plain text, one line.
    m_fileLabel->setTextFormat(Qt::PlainText);
    m_fileLabel->setFont(textStyleFont(TextStyle::caption2, font()));
    m_fileLabel->setForegroundRole(QPalette::PlaceholderText);
    m_fileLabel->setAlignment(Qt::AlignCenter);
    m_fileLabel->setFixedHeight(fileLineHeight);
    // The width hint is ignored so that a long file name is elided rather than widening the card.
    m_fileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    // Adds 2 to the column's own spacing of 6, for a gap of 8 above the progress bar.
    column->addSpacing(8 - column->spacing());
    column->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    column->addWidget(m_fileLabel);
    column->addWidget(m_notesLabel);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    stack->addWidget(m_spinner, 0, Qt::AlignHCenter);
    stack->addWidget(m_failureIcon, 0, Qt::AlignHCenter);
    stack->addLayout(column);

    // Brings the widgets into their first form. The spinner is not started here but in showEvent.
    render();
}

SemanticIndexLoadingView::~SemanticIndexLoadingView() = default;

// Progress is stored in the failure and ready forms too, where render does not show it, so it is
// there if the card returns to progress.
void SemanticIndexLoadingView::setProgress(int processed, int total, const QString &currentFile)
{
    m_processed = processed;
    m_total = total;
    m_currentFile = currentFile;
    render();
}

void SemanticIndexLoadingView::setFailure(const std::optional<QString> &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    // A failure stops the spinner at once. When the failure is cleared on a hidden card nothing is
    // started, because showEvent does that when the card appears.
    if (m_failure)
        m_spinner->stop();
    else if (isVisible())
        m_spinner->start();
    render();
}

void SemanticIndexLoadingView::setNotes(const QStringList &notes)
{
    if (notes == m_notes)
        return;
    m_notes = notes;
    render();
}

void SemanticIndexLoadingView::setReady(bool ready)
{
    if (ready == m_ready)
        return;
    m_ready = ready;
    // Leaving the ready state restarts the spinner only on a visible card without a failure;
    // otherwise it would animate behind the failure form.
    if (m_ready)
        m_spinner->stop();
    else if (isVisible() && !m_failure)
        m_spinner->start();
    render();
}

// Picks the form in order of precedence: ready, failure, progress. Each form sets the visibility
// of the widgets it depends on again, because the form before it may have hidden them. The notes
// are set first, as they belong to all three.
void SemanticIndexLoadingView::render()
{
    m_notesLabel->setVisible(!m_notes.isEmpty());
    m_notesLabel->setText(m_notes.join(u'\n'));
    if (m_ready) {
        m_spinner->setVisible(false);
        // In the ready form the icon accompanies the notes, so without notes nothing is left to
        // see.
        m_failureIcon->setVisible(!m_notes.isEmpty());
        m_title->setVisible(false);
        m_subtitle->setVisible(false);
        m_progressBar->setVisible(false);
        m_fileLabel->setVisible(false);
        return;
    }
    m_title->setVisible(true);
    m_subtitle->setVisible(true);
    m_spinner->setVisible(!m_failure);
    m_failureIcon->setVisible(bool(m_failure));
    if (m_failure) {
        m_title->setText(QStringLiteral("Semantic Index Not Built"));
        m_subtitle->setText(*m_failure);
        m_progressBar->setVisible(false);
        m_fileLabel->setVisible(false);
        return;
    }
    m_title->setText(QStringLiteral("Building Semantic Index"));
    m_subtitle->setText(QStringLiteral("Extracting embeddings and wiring project graph\u2026"));
    // A total of 0 means there is nothing to count yet. The bar is hidden then, since a range of 0
    // to 0 would turn it into a busy indicator.
    const bool counting = m_total > 0;
    m_progressBar->setVisible(counting);
    m_fileLabel->setVisible(counting);
    if (!counting)
        return;
    // Set before the value, which is checked against the range in force: going from a total of 10
    // to 40 with 25 processed, the old range would reject the 25.
    m_progressBar->setRange(0, m_total);
    // QProgressBar ignores a value outside its range: keep it inside.
    m_progressBar->setValue(qBound(0, m_processed, m_total));
    m_fileLabel->setText(QStringLiteral("Now indexing: ") + m_currentFile);
}

bool SemanticIndexLoadingView::isSpinning() const
{
    return m_spinner->isSpinning;
}

bool SemanticIndexLoadingView::isPulsing() const
{
    return m_spinner->isPulsing;
}

double SemanticIndexLoadingView::arcRotation() const
{
    return m_spinner->rotation();
}

double SemanticIndexLoadingView::rippleScale() const
{
    return m_spinner->rippleScale();
}

double SemanticIndexLoadingView::rippleOpacity() const
{
    return m_spinner->rippleOpacity();
}

void SemanticIndexLoadingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The failure and ready forms have no moving parts, so showing them starts nothing.
    if (m_failure || m_ready)
        return;
    // The flag tells the first showing, or one after a stop, from a return after hideEvent, which
    // paused the animations and left the flag set.
    if (!m_spinner->isSpinning)
        m_spinner->start();
    else
        m_spinner->resume();
}

void SemanticIndexLoadingView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spinner->pause();
}

} // namespace doveraz
