#pragma once

#include "Platform/Layers/LayerValues.h"
#include "Platform/Layers/TimingFunction.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

// What an animation shows once its time is over: FillRemoved and
// FillBackwards return to the model value; FillForwards and FillBoth hold
// the end value, but only while the animation stays on the layer (see
// setRemovedOnCompletion).
enum class FillMode : std::uint8_t { Removed, Forwards, Backwards, Both };

// An animation of layer values over time. Layers keep a copy of what
// addAnimation is given, so changing an animation afterwards changes nothing
// that runs.
//
// A duration of 0 means "the default": the duration of the enclosing
// transaction when it set one, else 0.25 s; inside a group, the group's.
class Animation {
public:
    virtual ~Animation();

    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    // Unset: linear for explicit animations; implicit ones take the
    // transaction's timing function.
    const std::optional<TimingFunction>& timingFunction() const { return m_timing; }
    void setTimingFunction(std::optional<TimingFunction> timing) { m_timing = timing; }
    FillMode fillMode() const { return m_fill; }
    void setFillMode(FillMode mode) { m_fill = mode; }
    // True by default: the layer drops the animation when its time is over.
    bool isRemovedOnCompletion() const { return m_removed_on_completion; }
    void setRemovedOnCompletion(bool removed) { m_removed_on_completion = removed; }

    virtual std::shared_ptr<Animation> copy() const = 0;

    // Whether the animation holds its end value after its time.
    bool holdsEndValue() const {
        return !m_removed_on_completion && (m_fill == FillMode::Forwards || m_fill == FillMode::Both);
    }

protected:
    Animation() = default;
    Animation(const Animation&) = default;
    Animation& operator=(const Animation&) = default;

private:
    double m_duration = 0;
    std::optional<TimingFunction> m_timing;
    FillMode m_fill = FillMode::Removed;
    bool m_removed_on_completion = true;
};

// Animates one key path (see LayerValues) from one value to another. An
// unset from value starts at what the layer shows when the animation is
// added; an unset to value ends at the layer's model value, whatever it is
// at the time.
class BasicAnimation : public Animation {
public:
    explicit BasicAnimation(QString key_path = {}) : m_key_path(std::move(key_path)) {}
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(const QString& key_path) {
        return std::make_shared<BasicAnimation>(key_path);
    }

    const QString& keyPath() const { return m_key_path; }
    void setKeyPath(const QString& key_path) { m_key_path = key_path; }
    const std::optional<LayerValue>& fromValue() const { return m_from; }
    void setFromValue(std::optional<LayerValue> value) { m_from = std::move(value); }
    const std::optional<LayerValue>& toValue() const { return m_to; }
    void setToValue(std::optional<LayerValue> value) { m_to = std::move(value); }

    std::shared_ptr<Animation> copy() const override { return std::make_shared<BasicAnimation>(*this); }

private:
    QString m_key_path;
    std::optional<LayerValue> m_from;
    std::optional<LayerValue> m_to;
};

// Runs several animations together on one layer. Their times run inside the
// group's: a member with a duration of 0 lasts as long as the group, and a
// member that ends earlier returns to the model value unless it fills
// forwards.
class AnimationGroup : public Animation {
public:
    static std::shared_ptr<AnimationGroup> animation() { return std::make_shared<AnimationGroup>(); }

    const std::vector<std::shared_ptr<Animation>>& animations() const { return m_animations; }
    void setAnimations(std::vector<std::shared_ptr<Animation>> animations) {
        m_animations = std::move(animations);
    }

    // Copies the members too.
    std::shared_ptr<Animation> copy() const override;

private:
    std::vector<std::shared_ptr<Animation>> m_animations;
};

} // namespace plat
