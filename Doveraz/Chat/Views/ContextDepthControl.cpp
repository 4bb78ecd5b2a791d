/*
 * Shows a stored count as a caption above a slider and writes the user's moves back through a
 * binding. A move runs m_depth.set, then refresh(), then m_edited; refresh() reads the binding
 * again, so the caption follows the stored value, not the slider.
 */
#include "Doveraz/Chat/Views/ContextDepthControl.h"

#include "Platform/UI/TextStyle.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

ContextDepthControl::ContextDepthControl(Binding<int> depth, std::function<void()> edited, QWidget *parent)
    : QWidget(parent)
    , m_depth(std::move(depth))
    , m_edited(std::move(edited))
    , m_caption(new QLabel(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("contextDepthControl"));
    m_caption->setObjectName(QStringLiteral("contextDepthCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setFont(textStyleFont(TextStyle::caption2, m_caption->font()));
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    m_slider->setObjectName(QStringLiteral("contextDepthSlider"));
    m_slider->setRange(minimumDepth, maximumDepth);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_caption);
    layout->addWidget(m_slider);

    // The slider only moves in whole steps, so its value is the integer written.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_depth.set)
            m_depth.set(value);
        refresh();
        // Called through a local copy, so the function outlives this control if the callback
        // destroys it.
        if (const auto edited = m_edited)
            edited();
    });
    refresh();
}

void ContextDepthControl::setDepth(Binding<int> depth)
{
    m_depth = std::move(depth);
    refresh();
}

void ContextDepthControl::refresh()
{
    // Without a getter the caption says 0 and the slider rests at 3.
    const int depth = m_depth.get ? m_depth.get() : 0;
    m_caption->setText(tr("Context Depth: %1 files").arg(depth));
    // Clamping may move the slider: a stored 40 puts it at 25. Unblocked, valueChanged would then
    // write 25 over the 40 and report an edit nobody made.
    const QSignalBlocker block(m_slider);
    m_slider->setValue(std::clamp(depth, minimumDepth, maximumDepth));
}

} // namespace doveraz
