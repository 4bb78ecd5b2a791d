/*
 * Builds actions as shared, unchanging recipes and plays them as separate run objects. Each
 * factory wraps its arguments in a Spec, and start() asks that Spec for a fresh run, which holds
 * the progress made on one node. Runs are stepped with a time budget and hand back what they did
 * not use, which lets sequences and repeats pass the rest of a step on to the next action. A
 * negative result means the run needs more steps.
 */
#include "Platform/Scene/SceneAction.h"

#include "Platform/Scene/SceneNode.h"
#include "Platform/Scene/SceneRandom.h"
#include "Platform/Scene/SpriteNode.h"

#include <algorithm>
#include <cmath>

namespace doveraz {

// The recipe behind an action. Copies of a SceneAction share it, so start() is const and whatever
// changes during play belongs in the run it returns.
class SceneAction::Spec
{
public:
    virtual ~Spec() = default;
    virtual std::unique_ptr<SceneActionRun> start() const = 0;
};

namespace {

constexpr double timeTolerance = 1e-9;

// An action spread over a duration: subclasses apply the progress made.
class TimedRun : public SceneActionRun
{
public:
    explicit TimedRun(double duration)
        : m_duration(std::max(0.0, duration))
    {
    }

    // Starts lazily, so begin() sees the node as it is when the action's turn comes, not when the
    // run was made. The fractions given to apply() go from 0 to 1 over the whole run.
    double step(SceneNode &node, double dt) override
    {
        if (!m_started) {
            m_started = true;
            begin(node);
        }
        const double before = m_elapsed;
        m_elapsed = std::min(m_duration, m_elapsed + dt);
        // Sixtieths of a second do not add up exactly: 30 of them may fall
        // short of 0.5 by a rounding error, which must not cost a step.
        if (m_duration - m_elapsed < timeTolerance)
            m_elapsed = m_duration;
        // A zero duration goes straight from 0 to 1 in its first step, without dividing by zero.
        const double fraction = m_duration > 0.0 ? m_elapsed / m_duration : 1.0;
        const double previous = m_duration > 0.0 ? before / m_duration : 0.0;
        apply(node, previous, fraction);
        if (m_elapsed < m_duration)
            return -1.0;
        // With 0.24 of 0.25 s done, a step of 0.02 uses 0.01 and hands back 0.01. Snapping to the
        // duration can use slightly more than dt, and without the clamp that tiny negative result
        // would read as still running.
        return std::max(0.0, dt - (m_elapsed - before));
    }

protected:
    virtual void begin(SceneNode &) {}
    virtual void apply(SceneNode &node, double fromFraction, double toFraction) = 0;

private:
    double m_duration;
    double m_elapsed = 0.0;
    bool m_started = false;
};

class MoveByRun : public TimedRun
{
public:
    MoveByRun(QPointF delta, double duration)
        : TimedRun(duration)
        , m_delta(delta)
    {
    }

    // The fractions join up from step to step, so the parts add up to the whole delta: 60 points
    // over one second is one point per 1/60 s step.
    void apply(SceneNode &node, double fromFraction, double toFraction) override
    {
        // Relative steps, so a move adds to whatever else moves the node.
        node.setPosition(node.position() + m_delta * (toFraction - fromFraction));
    }

private:
    QPointF m_delta;
};

class FadeAlphaRun : public TimedRun
{
public:
    FadeAlphaRun(double target, double duration)
        : TimedRun(duration)
        , m_target(target)
    {
    }

    // The starting alpha is read here so that a fade later in a sequence continues from what
    // earlier actions left. From 1 to 0.2, the halfway value is 0.6.
    void begin(SceneNode &node) override { m_from = node.alpha(); }
    void apply(SceneNode &node, double, double toFraction) override
    {
        node.setAlpha(m_from + (m_target - m_from) * toFraction);
    }

private:
    double m_target;
    double m_from = 1.0;
};

class WaitRun : public TimedRun
{
public:
    using TimedRun::TimedRun;
    void apply(SceneNode &, double, double) override {}
};

class AnimateRun : public TimedRun
{
public:
    AnimateRun(const std::vector<QImage> &textures, double timePerFrame)
        : TimedRun(timePerFrame * double(textures.size()))
        , m_textures(textures)
    {
    }

    void apply(SceneNode &node, double, double toFraction) override
    {
        // On a node that is not a sprite the run changes nothing but still takes its full time.
        // The empty check also keeps count - 1 below from wrapping around.
        auto *sprite = dynamic_cast<SpriteNode *>(&node);
        if (!sprite || m_textures.empty())
            return;
        const auto count = m_textures.size();
        // With 4 textures, fraction 0.5 shows index 2; fraction 1 would give 4 and is held at 3,
        // the last one.
        const auto index = std::min(count - 1, size_t(toFraction * double(count)));
        sprite->setTexture(m_textures[index]);
    }

private:
    std::vector<QImage> m_textures;
};

class InstantRun : public SceneActionRun
{
public:
    explicit InstantRun(std::function<void(SceneNode &)> effect)
        : m_effect(std::move(effect))
    {
    }

    // Uses no time: the whole step goes back to the caller, so the next action of a sequence
    // starts in the same step.
    double step(SceneNode &node, double dt) override
    {
        m_effect(node);
        return dt;
    }

private:
    std::function<void(SceneNode &)> m_effect;
};

class SequenceRun : public SceneActionRun
{
public:
    explicit SequenceRun(const std::vector<SceneAction> &actions)
        : m_actions(actions)
    {
    }

    // Goes on through the actions until one is still running or the list ends. SceneNode::run
    // steps with dt 0, so instant actions at the head of a sequence take effect during that call.
    // An empty sequence finishes at once.
    double step(SceneNode &node, double dt) override
    {
        while (m_index < m_actions.size()) {
            if (!m_current)
                m_current = m_actions[m_index].start();
            const double left = m_current->step(node, dt);
            if (left < 0.0)
                return -1.0;
            dt = left;
            m_current.reset();
            ++m_index;
        }
        return dt;
    }

private:
    std::vector<SceneAction> m_actions;
    size_t m_index = 0;
    std::unique_ptr<SceneActionRun> m_current;
};

class RepeatForeverRun : public SceneActionRun
{
public:
    explicit RepeatForeverRun(SceneAction action)
        : m_action(std::move(action))
    {
    }

    // Never reports that it has finished. Time left by one round goes into the next: a 0.3 s round
    // in a 0.5 s step leaves 0.2 s for a new run. A repeated instant action therefore happens once
    // when run and once per step after that.
    double step(SceneNode &node, double dt) override
    {
        for (;;) {
            if (!m_current)
                m_current = m_action.start();
            const double left = m_current->step(node, dt);
            if (left < 0.0)
                return -1.0;
            m_current.reset();
            // A round that took no time would repeat without end: the next
            // one waits for the next step.
            if (left >= dt)
                return -1.0;
            dt = left;
        }
    }

private:
    SceneAction m_action;
    std::unique_ptr<SceneActionRun> m_current;
};

// Lets each factory below give its recipe as a lambda, called anew for every run, in place of a
// Spec subclass of its own.
template <typename Make>
class LambdaSpec : public SceneAction::Spec
{
public:
    explicit LambdaSpec(Make make)
        : m_make(std::move(make))
    {
    }
    std::unique_ptr<SceneActionRun> start() const override { return m_make(); }

private:
    Make m_make;
};

template <typename Make>
std::shared_ptr<const SceneAction::Spec> makeSpec(Make make)
{
    return std::make_shared<LambdaSpec<Make>>(std::move(make));
}

} // namespace

SceneAction::SceneAction(std::shared_ptr<const Spec> spec)
    : m_spec(std::move(spec))
{
}

std::unique_ptr<SceneActionRun> SceneAction::start() const
{
    return m_spec->start();
}

SceneAction SceneAction::moveBy(QPointF delta, double duration)
{
    return SceneAction(makeSpec([delta, duration] { return std::make_unique<MoveByRun>(delta, duration); }));
}

SceneAction SceneAction::fadeAlphaTo(double alpha, double duration)
{
    return SceneAction(makeSpec([alpha, duration] { return std::make_unique<FadeAlphaRun>(alpha, duration); }));
}

SceneAction SceneAction::wait(double duration)
{
    return SceneAction(makeSpec([duration] { return std::make_unique<WaitRun>(duration); }));
}

SceneAction SceneAction::wait(double duration, double range)
{
    return SceneAction(makeSpec([duration, range] {
        // Drawn inside the lambda, so every start gets its own length: duration 3 with range 2
        // gives 2 to 4 s. A negative draw becomes zero in TimedRun.
        const double half = std::abs(range) / 2.0;
        return std::make_unique<WaitRun>(SceneRandom::shared().uniform(duration - half, duration + half));
    }));
}

SceneAction SceneAction::run(std::function<void()> block)
{
    return SceneAction(makeSpec([block] { return std::make_unique<InstantRun>([block](SceneNode &) { block(); }); }));
}

SceneAction SceneAction::animate(std::vector<QImage> textures, double timePerFrame)
{
    return SceneAction(makeSpec([textures, timePerFrame] { return std::make_unique<AnimateRun>(textures, timePerFrame); }));
}

SceneAction SceneAction::removeFromParent()
{
    // The node may lose its last owner here; SceneNode holds a shared node alive until its action
    // step is over.
    return SceneAction(makeSpec([] { return std::make_unique<InstantRun>([](SceneNode &node) { node.removeFromParent(); }); }));
}

SceneAction SceneAction::sequence(std::vector<SceneAction> actions)
{
    // Copying the list is cheap in that each action only shares its Spec; nested actions start
    // when their turn comes.
    return SceneAction(makeSpec([actions] { return std::make_unique<SequenceRun>(actions); }));
}

SceneAction SceneAction::repeatForever(SceneAction action)
{
    return SceneAction(makeSpec([action] { return std::make_unique<RepeatForeverRun>(action); }));
}

} // namespace doveraz
