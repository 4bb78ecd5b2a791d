// Where things are on screen in a running Doveraz, for scripts that drive it
// with real X input (xdotool) under Xvfb: tests/tour/run-tour.
//
//   LD_PRELOAD=libdoveraz-tour-driver.so DOVERAZ_TOUR_SOCKET=/tmp/x.sock doveraz
//
// Loaded into the application, it listens on that local socket once the
// application object exists and answers one line per request line. It only
// reads widgets; it never clicks, types or changes anything itself:
//   widget NAME [N]       "x y w h" (screen coordinates) of the N-th (from 0)
//                         visible widget named NAME, or "none"
//   label TEXT            the same for the first visible widget whose text
//                         (label, button, line edit) contains TEXT
//   row VIEW TEXT         the same for the first shown row of the item view
//                         named VIEW whose text contains TEXT
//   action TEXT           the same for the entry TEXT of an open menu, else
//                         for the title TEXT in a shown window's menu bar
//   child NAME PROP VALUE CHILD
//                         the same for the widget named CHILD inside the first
//                         visible NAME whose property PROP reads VALUE
//                         ("." for that widget itself)
//   shot PATH             the whole screen, other programs' windows too, as a
//                         PNG at PATH: "ok" or "failed"
//   frames PREFIX COUNT MS [X Y W H]
//                         COUNT pictures of the screen (or of that part of
//                         it), one every MS milliseconds from now, saved as
//                         PREFIX-NN-TTTms.png once the last is taken (TTT:
//                         when, from the first); answers "ok" at once, so an
//                         animation started next is caught while it runs
//   text NAME [N]         the text of that widget on one line ("\n" for line
//                         breaks), or "none"
//   windows               the visible top-level widgets: class, name, title
//   names                 every visible named widget: class, name, geometry
//   focus                 the widget that has the keyboard focus: class, name,
//                         whether it is visible, geometry; or "none"
//   scrollbar NAME        whether the first visible scroll area inside the
//                         widget NAME shows its vertical scroll bar: "shown",
//                         "hidden" or "none"
// The application itself knows nothing of it.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

QString place(const QWidget *widget, QRect rect)
{
    const QPoint topLeft = widget->mapToGlobal(rect.topLeft());
    return QStringLiteral("%1 %2 %3 %4").arg(topLeft.x()).arg(topLeft.y()).arg(rect.width()).arg(rect.height());
}

QString place(const QWidget *widget)
{
    return place(widget, widget->rect());
}

// Visible widgets, the active window's first, so that a sheet's controls win
// over those of the window beneath it.
QList<QWidget *> shownWidgets()
{
    QList<QWidget *> windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            windows.append(window);
    }
    std::stable_sort(windows.begin(), windows.end(),
                     [](QWidget *a, QWidget *b) { return a->isActiveWindow() && !b->isActiveWindow(); });
    QList<QWidget *> widgets;
    for (QWidget *window : windows) {
        widgets.append(window);
        for (QWidget *child : window->findChildren<QWidget *>()) {
            if (child->isVisible() && child->isWindow() == false)
                widgets.append(child);
        }
    }
    return widgets;
}

std::optional<QString> textOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return line->text();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return plain->toPlainText();
    if (const auto *rich = qobject_cast<const QTextEdit *>(widget))
        return rich->toPlainText();
    if (widget->isWindow())
        return widget->windowTitle();
    // A label of the application's own that says what it shows.
    if (const QVariant text = widget->property("text"); text.typeId() == QMetaType::QString)
        return text.toString();
    return std::nullopt;
}

// A menu entry's text as the menu shows it: "&&" is "&", a lone "&" marks
// the shortcut letter.
QString shownText(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

QWidget *named(const QString &name, int index)
{
    for (QWidget *widget : shownWidgets()) {
        if (widget->objectName() == name && index-- == 0)
            return widget;
    }
    return nullptr;
}

// The first shown row of the view whose display text contains text.
std::optional<QString> rowOf(QAbstractItemView *view, const QString &text)
{
    QAbstractItemModel *model = view->model();
    if (!model)
        return std::nullopt;
    std::function<std::optional<QString>(const QModelIndex &)> search = [&](const QModelIndex &parent) -> std::optional<QString> {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const QRect rect = view->visualRect(index);
            if (rect.isValid() && model->data(index).toString().contains(text))
                return place(view->viewport(), rect);
            if (model->hasChildren(index) && rect.isValid()) {
                if (auto found = search(index))
                    return found;
            }
        }
        return std::nullopt;
    };
    return search(view->rootIndex());
}

// Pictures taken every few milliseconds and written out at the end, so the
// writing slows none of them.
void takeFrames(const QString &prefix, int count, int intervalMs, QRect area)
{
    struct Frame
    {
        QPixmap picture;
        qint64 atMs;
    };
    auto *frames = new QList<Frame>;
    auto *clock = new QElapsedTimer;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    const auto take = [=] {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!clock->isValid())
            clock->start();
        const qint64 atMs = clock->elapsed();
        frames->append({screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                        atMs});
        if (frames->size() < count)
            return;
        timer->stop();
        timer->deleteLater();
        for (qsizetype i = 0; i < frames->size(); ++i) {
            frames->at(i).picture.save(QStringLiteral("%1-%2-%3ms.png")
                                           .arg(prefix)
                                           .arg(i, 2, 10, QLatin1Char('0'))
                                           .arg(frames->at(i).atMs, 3, 10, QLatin1Char('0')),
                                       "PNG");
        }
        delete frames;
        delete clock;
    };
    QObject::connect(timer, &QTimer::timeout, timer, take);
    take();
    if (frames->size() < count)
        timer->start();
}

QString answer(const QString &line)
{
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    const QString none = QStringLiteral("none");
    const auto indexed = [&rest](QString *name) {
        bool ok = false;
        const int index = rest.section(QLatin1Char(' '), 1, 1).toInt(&ok);
        *name = rest.section(QLatin1Char(' '), 0, 0);
        return ok ? index : 0;
    };
    if (command == QLatin1String("widget") || command == QLatin1String("text")) {
        QString name;
        const int index = indexed(&name);
        QWidget *widget = named(name, index);
        if (!widget)
            return none;
        if (command == QLatin1String("widget"))
            return place(widget);
        return textOf(widget).value_or(QString()).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    if (command == QLatin1String("label")) {
        for (QWidget *widget : shownWidgets()) {
            if (const auto text = textOf(widget); text && !widget->isWindow() && text->contains(rest))
                return place(widget);
        }
        return none;
    }
    if (command == QLatin1String("row")) {
        const QString name = rest.section(QLatin1Char(' '), 0, 0);
        const QString text = rest.section(QLatin1Char(' '), 1);
        for (QWidget *widget : shownWidgets()) {
            auto *view = qobject_cast<QAbstractItemView *>(widget);
            if (view && view->objectName() == name) {
                if (auto found = rowOf(view, text))
                    return *found;
            }
        }
        return none;
    }
    if (command == QLatin1String("action")) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *menu = qobject_cast<QMenu *>(widget);
            if (!menu || !menu->isVisible())
                continue;
            for (QAction *action : menu->actions()) {
                if (action->isVisible() && shownText(action->text()) == rest)
                    return place(menu, menu->actionGeometry(action));
            }
        }
        // Then the titles of the active window's menu bar.
        for (QWidget *widget : shownWidgets()) {
            auto *bar = qobject_cast<QMenuBar *>(widget);
            if (!bar)
                continue;
            for (QAction *action : bar->actions()) {
                if (action->isVisible() && shownText(action->text()) == rest)
                    return place(bar, bar->actionGeometry(action));
            }
        }
        return none;
    }
    if (command == QLatin1String("child")) {
        const QStringList parts = rest.split(QLatin1Char(' '));
        if (parts.size() != 4)
            return QStringLiteral("error: child NAME PROP VALUE CHILD");
        for (QWidget *widget : shownWidgets()) {
            if (widget->objectName() != parts[0] || widget->property(parts[1].toUtf8().constData()).toString() != parts[2])
                continue;
            if (parts[3] == QLatin1String("."))
                return place(widget);
            for (QWidget *child : widget->findChildren<QWidget *>(parts[3])) {
                if (child->isVisible())
                    return place(child);
            }
        }
        return none;
    }
    if (command == QLatin1String("shot")) {
        QScreen *screen = QGuiApplication::primaryScreen();
        return screen && screen->grabWindow(0).save(rest, "PNG") ? QStringLiteral("ok") : QStringLiteral("failed");
    }
    if (command == QLatin1String("frames")) {
        const QStringList parts = rest.split(QLatin1Char(' '));
        const int count = parts.value(1).toInt();
        const int interval = parts.value(2).toInt();
        QRect area(0, 0, -1, -1);
        if (parts.size() == 7)
            area = QRect(parts[3].toInt(), parts[4].toInt(), parts[5].toInt(), parts[6].toInt());
        if ((parts.size() != 3 && parts.size() != 7) || count < 1 || count > 200 || interval < 1)
            return QStringLiteral("error: frames PREFIX COUNT MS [X Y W H]");
        takeFrames(parts[0], count, interval, area);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("focus")) {
        QWidget *widget = QApplication::focusWidget();
        if (!widget)
            return none;
        return QStringLiteral("%1 '%2' %3 %4").arg(QLatin1String(widget->metaObject()->className()), widget->objectName(),
                                                 widget->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"),
                                                 place(widget));
    }
    if (command == QLatin1String("scrollbar")) {
        QWidget *widget = named(rest, 0);
        if (!widget)
            return none;
        for (QScrollArea *area : widget->findChildren<QScrollArea *>()) {
            if (area->isVisible())
                return area->verticalScrollBar()->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden");
        }
        return none;
    }
    if (command == QLatin1String("windows") || command == QLatin1String("names")) {
        QStringList lines;
        for (QWidget *widget : shownWidgets()) {
            if (command == QLatin1String("windows") && widget->isWindow())
                lines << QStringLiteral("%1 '%2' '%3' %4").arg(QLatin1String(widget->metaObject()->className()),
                                                             widget->objectName(), widget->windowTitle(), place(widget));
            else if (command == QLatin1String("names") && !widget->objectName().isEmpty())
                lines << QStringLiteral("%1 %2 %3").arg(QLatin1String(widget->metaObject()->className()),
                                                       widget->objectName(), place(widget));
        }
        return lines.join(QLatin1String(" | "));
    }
    return QStringLiteral("error: unknown request");
}

void listen()
{
    const QString path = qEnvironmentVariable("DOVERAZ_TOUR_SOCKET");
    if (path.isEmpty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *server = new QLocalServer(QCoreApplication::instance());
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("doveraz-tour-driver: cannot listen on %s", qPrintable(path));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    socket->write(answer(line).toUtf8() + '\n');
                }
            });
        }
    });
}

// Called while the application object is still being made: listen once it is.
void startDriver()
{
    QTimer::singleShot(0, QCoreApplication::instance(), listen);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
