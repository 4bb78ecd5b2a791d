#include "Platform/UI/SelectableOnPointer.h"

#include <QEvent>
#include <QLabel>

namespace doveraz {

namespace {

// Turns selection on before the label handles the event that asks for it,
// then goes: the label keeps the flag, and with it any selection made.
class SelectOnPointer : public QObject
{
public:
    explicit SelectOnPointer(QLabel *label) : QObject(label), m_label(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_label
            && (type == QEvent::Enter || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)) {
            m_label->setTextInteractionFlags(m_label->textInteractionFlags() | Qt::TextSelectableByMouse);
            m_label->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QLabel *m_label;
};

} // namespace

void selectableOnPointer(QLabel *label)
{
    if (label->textInteractionFlags() & Qt::TextSelectableByMouse)
        return;
    new SelectOnPointer(label);
}

} // namespace doveraz
