#pragma once

#include <cstdint>

namespace plat {

// The pace of an animation: a cubic Bézier curve from (0, 0) to (1, 1)
// through two control points, mapping the elapsed fraction of the duration
// (x) to the fraction of the change shown (y).
class TimingFunction {
public:
    enum class Name : std::uint8_t { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

    // Linear.
    constexpr TimingFunction() = default;
    static TimingFunction functionWithName(Name name);
    // Control points (c1x, c1y) and (c2x, c2y); x values are clamped to 0–1
    // so that the curve stays a function of time.
    static TimingFunction functionWithControlPoints(double c1x, double c1y, double c2x, double c2y);

    // The fraction of the change at `elapsed` (clamped to 0–1).
    double apply(double elapsed) const;

    double c1x() const { return m_c1x; }
    double c1y() const { return m_c1y; }
    double c2x() const { return m_c2x; }
    double c2y() const { return m_c2y; }

    friend constexpr bool operator==(const TimingFunction&, const TimingFunction&) = default;

private:
    constexpr TimingFunction(double c1x, double c1y, double c2x, double c2y)
        : m_c1x(c1x), m_c1y(c1y), m_c2x(c2x), m_c2y(c2y) {}

    double m_c1x = 0;
    double m_c1y = 0;
    double m_c2x = 1;
    double m_c2y = 1;
};

} // namespace plat
