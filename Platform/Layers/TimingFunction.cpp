#include "Platform/Layers/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// One coordinate of the cubic Bézier with end points 0 and 1 at parameter t.
double bezier(double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
}

double bezier_slope(double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
}

} // namespace

TimingFunction TimingFunction::functionWithName(Name name) {
    switch (name) {
    case Name::Linear:
        return TimingFunction();
    case Name::EaseIn:
        return TimingFunction(0.42, 0, 1, 1);
    case Name::EaseOut:
        return TimingFunction(0, 0, 0.58, 1);
    case Name::EaseInEaseOut:
        return TimingFunction(0.42, 0, 0.58, 1);
    case Name::Default:
        return TimingFunction(0.25, 0.1, 0.25, 1);
    }
    return TimingFunction();
}

TimingFunction TimingFunction::functionWithControlPoints(double c1x, double c1y, double c2x, double c2y) {
    return TimingFunction(std::clamp(c1x, 0.0, 1.0), c1y, std::clamp(c2x, 0.0, 1.0), c2y);
}

double TimingFunction::apply(double elapsed) const {
    const double x = std::clamp(elapsed, 0.0, 1.0);
    if (m_c1x == m_c1y && m_c2x == m_c2y)
        return x; // the control points lie on the diagonal: linear
    if (x == 0 || x == 1)
        return x;
    // Solve bezier_x(t) = x for t: Newton's method from t = x, falling back
    // to bisection where the slope is flat. x(t) is monotonic because the
    // control points' x values are within 0–1.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double err = bezier(m_c1x, m_c2x, t) - x;
        if (std::abs(err) < 1e-9)
            return bezier(m_c1y, m_c2y, t);
        const double slope = bezier_slope(m_c1x, m_c2x, t);
        if (std::abs(slope) < 1e-6)
            break;
        t -= err / slope;
        if (t < 0 || t > 1)
            break;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double v = bezier(m_c1x, m_c2x, t);
        if (std::abs(v - x) < 1e-9)
            break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bezier(m_c1y, m_c2y, t);
}

} // namespace plat
