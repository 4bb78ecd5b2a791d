#pragma once

#include "Platform/UI/Binding.h"

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace doveraz {

// How many context files are chosen automatically: a caption with the stored
// count and a slider from 3 to 25 that writes whole numbers. A stored count
// outside that range shows as it is, with the slider at its nearest end
// until the user moves it.
class ContextDepthControl : public QWidget
{
    Q_OBJECT

public:
    static constexpr int minimumDepth = 3;
    static constexpr int maximumDepth = 25;

    // edited runs after the user's value was written through depth.
    ContextDepthControl(Binding<int> depth, std::function<void()> edited, QWidget *parent = nullptr);

    void setDepth(Binding<int> depth);
    // Shows the stored value again.
    void refresh();

private:
    Binding<int> m_depth;
    std::function<void()> m_edited;
    QLabel *m_caption;
    QSlider *m_slider;
};

} // namespace doveraz
