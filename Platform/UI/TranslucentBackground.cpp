#include "Platform/UI/TranslucentBackground.h"

#include "Platform/UI/WithAlpha.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace doveraz {

namespace {

// Paints before the widget's own painting, within the same paint event.
class BackgroundPainter : public QObject
{
public:
    BackgroundPainter(QWidget *widget, QPalette::ColorRole role, qreal opacity)
        : QObject(widget)
        , m_role(role)
        , m_opacity(opacity)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *widget = static_cast<QWidget *>(watched);
            QPainter painter(widget);
            painter.fillRect(widget->rect(), withAlpha(widget->palette().color(m_role), m_opacity));
        }
        return false;
    }

private:
    QPalette::ColorRole m_role;
    qreal m_opacity;
};

} // namespace

void setTranslucentBackground(QWidget *widget, QPalette::ColorRole role, qreal opacity)
{
    widget->setAutoFillBackground(false);
    widget->setAttribute(Qt::WA_NoSystemBackground, false);
    widget->installEventFilter(new BackgroundPainter(widget, role, opacity));
}

} // namespace doveraz
