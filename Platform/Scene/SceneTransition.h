#pragma once

namespace doveraz {

// How a view changes scenes: a fade goes to black over the first half of its
// duration and from black to the new scene over the second.
struct SceneTransition
{
    double duration = 0.0;

    static SceneTransition fade(double duration) { return SceneTransition{duration}; }
};

} // namespace doveraz
