/*
 * Builds the sign-in and registration screen and runs its two passkey flows. Edits and button
 * presses change a few state members, and render() then derives texts, colours, visibility and
 * enabled states from them. Both flows are coroutines that set the loading flag, await
 * WebAuthnService, pass the returned user to the window's manager and clear the flag. After the
 * await they check that the view still exists before they touch a member. A change of mode swaps
 * the two forms, with an animation where that is possible.
 */
#include "Doveraz/Account/AuthenticationView.h"

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/UserRegistrationData.h"
#include "Doveraz/Account/WebAuthnError.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace doveraz {

namespace {

// Resting edge of the header icon in logical pixels. The bounce peaks 10 above it, at 54, and the
// icon label is 12 taller, at 56, so a peak above 56 would be clipped.
constexpr int iconSize = 44;
const QColor errorRed(0xE0, 0x2B, 0x2B);

// The symbol of the mode, or a drawn person with a key or a plus badge when
// the icon theme has none.
QPixmap modeSymbol(AuthenticationView::AuthMode mode, const QColor &tint, int size, qreal ratio)
{
    const bool login = mode == AuthenticationView::AuthMode::login;
    const QIcon themed = symbolIcon(login ? QStringLiteral("person.badge.key.fill") : QStringLiteral("person.crop.circle.badge.plus"));
    if (!themed.isNull())
        return themed.pixmap(QSize(size, size), ratio);

    // The pixmap holds physical pixels while the painting below uses logical ones: size 44 at
    // ratio 2 gives 88 by 88 pixels, still addressed as 0 to 44. The ratio is set before the
    // painter opens, since it scales the coordinates.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // Shape positions are fractions of the edge, so one drawing serves the 16 pixel button icon
    // and the 44 pixel header icon alike. At 44 the head starts at x 9.68 and is 15.84 wide.
    const qreal s = size;
    painter.drawEllipse(QRectF(s * 0.22, s * 0.06, s * 0.36, s * 0.36));   // head
    // One curve runs from the lower left to the lower right, and closing it draws the flat base of
    // the shoulders.
    QPainterPath body;
    body.moveTo(s * 0.04, s * 0.92);
    body.cubicTo(s * 0.04, s * 0.52, s * 0.76, s * 0.52, s * 0.76, s * 0.92);
    body.closeSubpath();
    painter.drawPath(body);
    QPen pen(tint, s * 0.08, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (login) {
        painter.drawEllipse(QRectF(s * 0.70, s * 0.50, s * 0.20, s * 0.20));   // key bow
        painter.drawLine(QPointF(s * 0.80, s * 0.70), QPointF(s * 0.80, s * 0.96));
        painter.drawLine(QPointF(s * 0.80, s * 0.86), QPointF(s * 0.90, s * 0.86));
    } else {
        painter.drawLine(QPointF(s * 0.82, s * 0.56), QPointF(s * 0.82, s * 0.88));
        painter.drawLine(QPointF(s * 0.66, s * 0.72), QPointF(s * 0.98, s * 0.72));
    }
    return pixmap;
}

// A range of 0 to 0 makes Qt show a busy bar without a percentage, because neither flow reports
// how far it is. The bar starts hidden, and render() shows it while the loading flag is set.
QProgressBar *smallProgress(const QString &name)
{
    auto *progress = new QProgressBar;
    progress->setObjectName(name);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    progress->setVisible(false);
    return progress;
}

// The style sheet replaces the native look, so the disabled state needs its own rule, or a blocked
// button would look the same as a ready one. The colours are palette roles and follow the palette
// in use.
QPushButton *prominentButton(const QString &name, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 7px; padding: 8px 12px; font-weight: 600; }"
        "QPushButton:disabled { background: palette(mid); color: palette(window); }"));
    return button;
}

QWidget *fieldGroup(const QString &label, QLineEdit *field, const QFont &captionFont, const QColor &secondary)
{
    auto *group = new QWidget;
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *caption = new QLabel(label);
    caption->setFont(captionFont);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, secondary);
    caption->setPalette(palette);
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    return group;
}

// Fades the window text colour to 55 percent opacity instead of naming a grey, so the result suits
// light and dark palettes.
QColor secondaryColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}

} // namespace

AuthenticationView::AuthenticationView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("authenticationView"));
    const QColor secondary = secondaryColor(palette());

    // The visible parts sit in this fixed block, which the outer layout centres; a larger window
    // only adds space around it. The form area is 320 wide, 400 less the two margins of 40.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("authenticationContent"));
    content->setFixedSize(400, 500);
    // The passkey dialog hangs from this screen's own window, whichever window
    // has the focus, and sits beside the screen.
    m_keyWindow = [content]() -> QWidget * { return content->isVisible() ? content : nullptr; };
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header
    auto *header = new QVBoxLayout;
    header->setSpacing(12);
    header->setContentsMargins(0, 30, 0, 30);
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("authIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedHeight(iconSize + 12);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("authTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = textStyleFont(TextStyle::title2, font(), QFont::DemiBold);
    // The factor 22/17 turns a 17 point title2 font into 22 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 22.0 / 17.0);   // the title style, above title2
    m_title->setFont(titleFont);
    m_subtitle = new QLabel(QStringLiteral("Log in securely using your passkey"));
    m_subtitle->setObjectName(QStringLiteral("authSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setFont(textStyleFont(TextStyle::subheadline, font()));
    QPalette subtitlePalette = m_subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, secondary);
    m_subtitle->setPalette(subtitlePalette);
    header->addWidget(m_icon);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    column->addLayout(header);

    // Login form
    m_loginForm = new QWidget;
    m_loginForm->setObjectName(QStringLiteral("loginForm"));
    auto *loginLayout = new QVBoxLayout(m_loginForm);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    m_passkeyButton = prominentButton(QStringLiteral("passkeyButton"), QStringLiteral("Authenticate with Passkey"));
    const QIcon faceid = symbolIcon(QStringLiteral("faceid"));
    // The button's background is the highlight colour, so the drawn fallback takes the highlighted
    // text colour to stand out.
    m_passkeyButton->setIcon(faceid.isNull() ? QIcon(modeSymbol(AuthMode::login, palette().color(QPalette::HighlightedText), 16, devicePixelRatioF())) : faceid);
    m_loginProgress = smallProgress(QStringLiteral("loginProgress"));
    loginLayout->addStretch();
    loginLayout->addWidget(m_passkeyButton);
    loginLayout->addSpacing(10);
    loginLayout->addWidget(m_loginProgress, 0, Qt::AlignHCenter);
    loginLayout->addStretch();

    // Register form
    m_registerForm = new QWidget;
    m_registerForm->setObjectName(QStringLiteral("registerForm"));
    auto *registerLayout = new QVBoxLayout(m_registerForm);
    registerLayout->setContentsMargins(0, 0, 0, 0);
    registerLayout->setSpacing(16);
    const QFont captionFont = textStyleFont(TextStyle::caption, font(), QFont::Medium);
    m_emailField = new QLineEdit;
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setPlaceholderText(QStringLiteral("Enter email"));
    m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_passwordField = new QLineEdit;
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setPlaceholderText(QStringLiteral("Enter password"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_confirmPasswordField = new QLineEdit;
    m_confirmPasswordField->setObjectName(QStringLiteral("confirmPasswordField"));
    m_confirmPasswordField->setPlaceholderText(QStringLiteral("Re-enter password"));
    m_confirmPasswordField->setEchoMode(QLineEdit::Password);
    m_confirmPasswordField->setInputMethodHints(m_passwordField->inputMethodHints());
    registerLayout->addWidget(fieldGroup(QStringLiteral("Email Address"), m_emailField, captionFont, secondary));
    registerLayout->addWidget(fieldGroup(QStringLiteral("Password"), m_passwordField, captionFont, secondary));
    registerLayout->addWidget(fieldGroup(QStringLiteral("Confirm Password"), m_confirmPasswordField, captionFont, secondary));
    m_createAccountButton = prominentButton(QStringLiteral("createAccountButton"), QStringLiteral("Create Account"));
    registerLayout->addSpacing(10);
    registerLayout->addWidget(m_createAccountButton);
    m_registerProgress = smallProgress(QStringLiteral("registerProgress"));
    registerLayout->addWidget(m_registerProgress, 0, Qt::AlignHCenter);
    registerLayout->addStretch();

    m_forms = new QStackedWidget;
    m_forms->setObjectName(QStringLiteral("authForms"));
    m_forms->addWidget(m_loginForm);
    m_forms->addWidget(m_registerForm);
    auto *formBox = new QVBoxLayout;
    formBox->setContentsMargins(40, 0, 40, 0);
    formBox->setSpacing(20);
    formBox->addWidget(m_forms);
    column->addLayout(formBox, 1);

    // Footer
    auto *footer = new QVBoxLayout;
    footer->setSpacing(15);
    footer->setContentsMargins(0, 0, 0, 30);
    m_statusLine = new QLabel;
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    // Failure texts go into this label, and plain text shows characters that look like markup as
    // they are.
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setAlignment(Qt::AlignCenter);
    m_statusLine->setWordWrap(true);
    m_statusLine->setFixedWidth(300);   // at most 300 wide, the text centred in it
    m_statusLine->setFont(textStyleFont(TextStyle::caption, font()));
    footer->addWidget(m_statusLine, 0, Qt::AlignHCenter);
    auto *switchLine = new QHBoxLayout;
    switchLine->setSpacing(5);
    m_switchPrompt = new QLabel;
    m_switchPrompt->setObjectName(QStringLiteral("switchPrompt"));
    m_switchPrompt->setFont(textStyleFont(TextStyle::callout, font()));
    QPalette promptPalette = m_switchPrompt->palette();
    promptPalette.setColor(QPalette::WindowText, secondary);
    m_switchPrompt->setPalette(promptPalette);
    m_switchButton = new QPushButton;
    m_switchButton->setObjectName(QStringLiteral("switchModeButton"));
    m_switchButton->setFlat(true);
    m_switchButton->setCursor(Qt::PointingHandCursor);
    m_switchButton->setFont(textStyleFont(TextStyle::callout, font(), QFont::Medium));
    m_switchButton->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
    switchLine->addStretch();
    switchLine->addWidget(m_switchPrompt);
    switchLine->addWidget(m_switchButton);
    switchLine->addStretch();
    footer->addLayout(switchLine);
    column->addLayout(footer);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(content, 0, Qt::AlignCenter);

    // Key values are icon edges, not factors: 44, then 54 after 180 ms, 40 after 315 ms and 44
    // again at 450 ms. Start and end must equal the resting size, or the icon would jump when
    // render() next draws it.
    m_bounce = new QVariantAnimation(this);
    m_bounce->setDuration(450);
    m_bounce->setKeyValueAt(0.0, iconSize);
    m_bounce->setKeyValueAt(0.4, iconSize + 10);
    m_bounce->setKeyValueAt(0.7, iconSize - 4);
    m_bounce->setKeyValueAt(1.0, iconSize);
    connect(m_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &size) {
        m_icon->setPixmap(modeSymbol(m_mode, palette().color(QPalette::Highlight), size.toInt(), devicePixelRatioF()));
    });

    // The fields are copied into members at each change, and rendering at once lets the create
    // button follow the text. Clearing a filled field in toggleMode() comes through these handlers
    // too.
    connect(m_emailField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_email = text;
        render();
    });
    connect(m_passwordField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_password = text;
        render();
    });
    connect(m_confirmPasswordField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_confirmPassword = text;
        render();
    });
    connect(m_passkeyButton, &QPushButton::clicked, this, [this] { startDetached(signInWithPasskey(), this, {}); });
    connect(m_createAccountButton, &QPushButton::clicked, this, [this] { startDetached(createAccount(), this, {}); });
    connect(m_switchButton, &QPushButton::clicked, this, &AuthenticationView::toggleMode);

    render();
}

AuthenticationManager *AuthenticationView::authManager() const
{
    return ViewEnvironment::value<AuthenticationManager>(this, AuthenticationManager::environmentKey);
}

// Replaces the default provider. An empty function counts as no window, so both flows then end
// with the noWindow failure.
void AuthenticationView::setKeyWindowProvider(KeyWindowProvider provider)
{
    m_keyWindow = std::move(provider);
}

// The colour hangs on the wording, so changing a message can change its colour. "Login Error: ..."
// and "Passwords do not match." turn red, while "Authenticating..." and "Account created!" stay
// secondary.
AuthenticationView::StatusColor AuthenticationView::statusLineColor(const QString &statusMessage)
{
    if (statusMessage.contains(QLatin1String("Error")))
        return StatusColor::red;
    if (statusMessage.contains(QLatin1String("match")))
        return StatusColor::red;
    return StatusColor::secondary;
}

// Success and failure meet at the last line, which clears the loading flag; a destroyed view skips
// it. A missing window is thrown inside the try block so that it takes the same route to the
// status line as a failed login.
QCoro::Task<> AuthenticationView::signInWithPasskey()
{
    // The coroutine can outlive the view while it waits. This pointer turns null when the view is
    // destroyed, and it must be tested after the await before any member is used.
    QPointer<AuthenticationView> self(this);
    setLoading(true);
    setStatusMessage(QStringLiteral("Authenticating..."));
    try {
        QWidget *window = m_keyWindow ? m_keyWindow() : nullptr;
        if (!window)
            throw WebAuthnError::noWindow();
        const CurrentUser user = co_await WebAuthnService::shared().login(window);
        if (!self)
            co_return;
        setStatusMessage(QStringLiteral("Successfully logged in with Passkey!"));
        if (AuthenticationManager *manager = authManager())
            manager->didLogin(user);
    } catch (...) {
        if (!self)
            co_return;
        showFailure(QStringLiteral("Login Error: "), std::current_exception());
    }
    setLoading(false);
}

// Works like signInWithPasskey() after a local comparison of the two passwords. A mismatch returns
// before the loading flag is set, so the button stays usable and nothing is sent. An é typed as
// one code point matches an e followed by a combining acute accent.
QCoro::Task<> AuthenticationView::createAccount()
{
    // Canonically equivalent texts are the same password.
    if (m_password.normalized(QString::NormalizationForm_C) != m_confirmPassword.normalized(QString::NormalizationForm_C)) {
        setStatusMessage(QStringLiteral("Passwords do not match."));
        co_return;
    }
    QPointer<AuthenticationView> self(this);
    setLoading(true);
    setStatusMessage(QStringLiteral("Creating account..."));
    try {
        QWidget *window = m_keyWindow ? m_keyWindow() : nullptr;
        if (!window)
            throw WebAuthnError::noWindow();
        // The address fills both the first and the third field; the screen has no separate input
        // for the other one.
        const UserRegistrationData user{m_email, m_password, m_email};
        const CurrentUser created = co_await WebAuthnService::shared().registerUser(user, window);
        if (!self)
            co_return;
        setStatusMessage(QStringLiteral("Account created!"));
        if (AuthenticationManager *manager = authManager())
            manager->didLogin(created);
    } catch (...) {
        if (!self)
            co_return;
        showFailure(QStringLiteral("Registration Error: "), std::current_exception());
    }
    setLoading(false);
}

// The screen shows the generic text; what happened (the connection refused,
// the status answered) goes to the console.
void AuthenticationView::showFailure(const QString &prefix, const std::exception_ptr &error)
{
    const QString shown = describeGenerically(error);
    const QString happened = describe(error);
    if (happened != shown)
        Console::line(prefix + happened);
    // The prefix must keep the word Error, since statusLineColor() recognises failures by it.
    setStatusMessage(prefix + shown);
}

// The mode changes first, because clearing a filled field calls render() through textChanged, and
// that must already draw the new mode. The message is emptied before that too, so an old error is
// not drawn under the new form. The address is kept, the passwords are not.
void AuthenticationView::toggleMode()
{
    m_mode = m_mode == AuthMode::login ? AuthMode::register_ : AuthMode::login;
    m_statusMessage.clear();
    m_passwordField->clear();
    m_confirmPasswordField->clear();
    m_password.clear();
    m_confirmPassword.clear();
    showForm();
    render();
    bounceIcon();
}

void AuthenticationView::showForm()
{
    QWidget *shown = m_mode == AuthMode::login ? m_loginForm : m_registerForm;
    QWidget *leaving = m_forms->currentWidget();
    if (leaving == shown)
        return;
    // A hidden view or disabled animation swaps the page directly, which leaves no effect or
    // picture to clean up.
    if (!ViewAnimation::enabled() || !isVisible()) {
        m_forms->setCurrentWidget(shown);
        return;
    }
    const ViewTiming &spring = ViewTiming::spring();
    // Distance and direction to the trailing edge: a width of 320 gives 320 in a left-to-right
    // layout and -320 in a right-to-left one.
    const int trailing = layoutDirection() == Qt::LeftToRight ? m_forms->width() : -m_forms->width();

    // The form that goes is a picture above the stack, so both show while
    // they pass each other; it is gone once it has faded out.
    auto *picture = new QLabel(m_forms);
    picture->setObjectName(QStringLiteral("leavingForm"));
    picture->setPixmap(leaving->grab());
    picture->setGeometry(leaving->geometry());
    // The picture lies over the new form while it fades, so clicks must pass through it.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *pictureOpacity = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(pictureOpacity);
    m_forms->setCurrentWidget(shown);
    picture->show();
    picture->raise();
    const QPointer<QLabel> guard(picture);
    // Deleting the label also deletes its opacity effect. The guard covers the case that the view,
    // and the label with it, is destroyed before the animation ends.
    ViewAnimation::animate(pictureOpacity, "opacity", 0.0, spring, [guard] {
        if (guard)
            guard->deleteLater();
    });
    if (leaving == m_registerForm)
        ViewAnimation::animate(picture, "pos", picture->pos() + QPoint(trailing, 0), spring);

    // The form that comes fades in; the register form also moves in.
    auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(shown->graphicsEffect());
    // Switching back quickly can find the effect of an earlier fade still on the form; it is then
    // used again and starts from 0.
    if (!opacity) {
        opacity = new QGraphicsOpacityEffect(shown);
        shown->setGraphicsEffect(opacity);
    }
    opacity->setOpacity(0.0);
    const QPointer<QWidget> shownGuard(shown);
    ViewAnimation::animate(opacity, "opacity", 1.0, spring, [shownGuard] {
        // Without the effect the form draws straight onto the window again.
        // Later, not here: the effect owns the animation that is ending now.
        if (!shownGuard)
            return;
        QWidget *form = shownGuard;
        // With the form as context, the timer is dropped if the form is destroyed first. The
        // running() test leaves the effect alone when another switch has started a new fade on it
        // in the meantime.
        QTimer::singleShot(0, form, [form] {
            QGraphicsEffect *effect = form->graphicsEffect();
            if (effect && !ViewAnimation::running(effect, "opacity"))
                form->setGraphicsEffect(nullptr);
        });
    });
    if (shown == m_registerForm) {
        // The resting place is read before the form is moved aside; at a width of 320 the form
        // starts 320 further out and slides back to it.
        const QPoint rest = shown->pos();
        shown->move(rest + QPoint(trailing, 0));
        ViewAnimation::animate(shown, "pos", rest, spring);
    }
}

// Draws the new mode at once, so the symbol also changes when animations are off. Stopping first
// makes a second quick switch restart the bounce from its beginning, because start() does nothing
// on a running animation.
void AuthenticationView::bounceIcon()
{
    m_icon->setPixmap(modeSymbol(m_mode, palette().color(QPalette::Highlight), iconSize, devicePixelRatioF()));
    m_bounce->stop();
    if (ViewAnimation::enabled())
        m_bounce->start();
}

void AuthenticationView::setStatusMessage(const QString &message)
{
    m_statusMessage = message;
    render();
}

void AuthenticationView::setLoading(bool loading)
{
    m_isLoading = loading;
    render();
}

// Brings the widgets in line with the state members and changes none of them, so it can be called
// after any change and as often as needed.
void AuthenticationView::render()
{
    const bool login = m_mode == AuthMode::login;
    // While the bounce runs it owns the icon; drawing the resting size here would make it jump
    // between steps. A null pixmap means nothing has been drawn yet.
    if (m_bounce->state() != QAbstractAnimation::Running || m_icon->pixmap().isNull())
        m_icon->setPixmap(modeSymbol(m_mode, palette().color(QPalette::Highlight), iconSize, devicePixelRatioF()));
    m_title->setText(login ? QStringLiteral("Welcome Back") : QStringLiteral("Create Account"));
    m_subtitle->setVisible(login);

    m_passkeyButton->setEnabled(!m_isLoading);
    m_loginProgress->setVisible(m_isLoading);
    // Blanks count as filled: the address is sent as typed.
    m_createAccountButton->setEnabled(!m_email.isEmpty() && !m_password.isEmpty() && !m_confirmPassword.isEmpty() && !m_isLoading);
    m_registerProgress->setVisible(m_isLoading);

    m_statusLine->setText(m_statusMessage);
    // As many lines as the text needs: the nested layouts would give a wrapped label one.
    // An empty line has no height for a width (-1); it is hidden then.
    if (!m_statusMessage.isEmpty())
        m_statusLine->setFixedHeight(std::max(0, m_statusLine->heightForWidth(m_statusLine->width())));
    m_statusLine->setVisible(!m_statusMessage.isEmpty());
    QPalette statusPalette = m_statusLine->palette();
    statusPalette.setColor(QPalette::WindowText,
                           statusLineColor(m_statusMessage) == StatusColor::red ? errorRed : secondaryColor(palette()));
    m_statusLine->setPalette(statusPalette);

    m_switchPrompt->setText(login ? QStringLiteral("New to Doveraz?") : QStringLiteral("Already have an account?"));
    m_switchButton->setText(login ? QStringLiteral("Sign Up") : QStringLiteral("Sign In"));
}

} // namespace doveraz
