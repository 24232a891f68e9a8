/*
 * Draws a progress bar or a twelve-spoke spinner and keeps it moving while it animates. Setters
 * store state and request a redraw; the value is clamped whenever it or a bound changes. The
 * ticker only asks for repaints, and drawRect works out the moving picture from the clock, so a
 * late or missed tick changes smoothness but not speed. Starting, stopping and moving between
 * windows all go through updateTicker, which creates or drops the timer.
 */
#include "Platform/UI/ProgressIndicator.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace plat {

namespace {

double seconds_now() {
    return std::chrono::duration<double>(Clock::current().monotonic()).count();
}

} // namespace

// Repaints an animating indicator about 30 times a second; the picture itself
// follows the clock, so tests can draw any moment.
struct ProgressIndicator::Ticker {
    QTimer timer;
};

ProgressIndicator::ProgressIndicator(Rect frame) : View(frame) {}
// Defined here, where Ticker is a complete type, because destroying the unique_ptr needs that.
ProgressIndicator::~ProgressIndicator() = default;

void ProgressIndicator::setStyle(Style style) {
    m_style = style;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void ProgressIndicator::setIndeterminate(bool on) {
    m_indeterminate = on;
    setNeedsDisplay(true);
}

void ProgressIndicator::setMinValue(double v) {
    m_min = v;
    // Clamps the stored value to the new range. A value cut down this way does not come back: 80
    // becomes 50 under a maximum of 50 and stays 50 when the maximum rises again.
    setDoubleValue(m_value);
}

void ProgressIndicator::setMaxValue(double v) {
    m_max = v;
    setDoubleValue(m_value);
}

void ProgressIndicator::setDoubleValue(double v) {
    // The bounds are sorted because they are set one at a time and may be crossed for a while, and
    // std::clamp needs them in order. Raising the minimum to 200 with the maximum still at 100
    // clamps to 100 through 200.
    m_value = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    setNeedsDisplay(true);
}

void ProgressIndicator::setDisplayedWhenStopped(bool on) {
    m_displayed_when_stopped = on;
    setNeedsDisplay(true);
}

double ProgressIndicator::fraction() const {
    const double span = m_max - m_min;
    // An empty or reversed range counts as nothing done, which also avoids dividing by zero. From
    // 20 to 120, a value of 45 gives 0.25.
    return span > 0 ? std::clamp((m_value - m_min) / span, 0.0, 1.0) : 0.0;
}

void ProgressIndicator::startAnimation(UserInterfaceItem*) {
    m_animating = true;
    updateTicker();
    setNeedsDisplay(true);
}

void ProgressIndicator::stopAnimation(UserInterfaceItem*) {
    m_animating = false;
    updateTicker();
    setNeedsDisplay(true);
}

void ProgressIndicator::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    updateTicker();
}

void ProgressIndicator::updateTicker() {
    const bool wanted = m_animating && m_indeterminate && window() && QCoreApplication::instance();
    if (!wanted) {
        m_ticker.reset();
        return;
    }
    // A running timer is left alone, so repeated starts do not restart its interval.
    if (m_ticker)
        return;
    m_ticker = std::make_unique<Ticker>();
    // Capturing `this` relies on the indicator owning the timer through m_ticker.
    QObject::connect(&m_ticker->timer, &QTimer::timeout, [this] {
        if (window() && window()->isVisible())
            setNeedsDisplay(true);
    });
    m_ticker->timer.start(33);
}

Size ProgressIndicator::intrinsicContentSize() const {
    switch (m_style) {
    case Style::Bar:
        return {ViewNoIntrinsicMetric, 6};
    case Style::Spinning:
        return {16, 16};
    }
    return {ViewNoIntrinsicMetric, ViewNoIntrinsicMetric};
}

void ProgressIndicator::drawRect(GraphicsContext& context, const Rect&) {
    if (!m_animating && !m_displayed_when_stopped)
        return;
    const Rect box = bounds();
    const Color track = Color::system(SystemColor::Separator);
    const Color fill = Color::system(SystemColor::Accent);
    const double t = seconds_now();
    if (m_style == Style::Bar) {
        const double r = box.height() / 2;
        context.setFillColor(track);
        context.fillPath(BezierPath::roundedRect(box, r, r));
        // A stopped indeterminate bar leaves this unset, so only the track shows.
        Rect bar;
        if (!m_indeterminate) {
            bar = {box.x(), box.y(), box.width() * fraction(), box.height()};
        } else if (m_animating) {
            // A third of the width sweeping across once a second.
            const double w = box.width() / 3;
            const double phase = t - std::floor(t);
            // Starts just left of the box and ends just past its right side. In a box 90 wide the
            // segment is 30 wide, and at phase 0.5 it covers 30 to 60.
            bar = Rect{box.x() - w + phase * (box.width() + w), box.y(), w, box.height()}.intersected(box);
        }
        if (!bar.empty()) {
            context.setFillColor(fill);
            // The corner radius shrinks for a bar narrower than its height.
            context.fillPath(BezierPath::roundedRect(bar, std::min(r, bar.width() / 2), r));
        }
        return;
    }
    // Spinner: twelve spokes, the brightest one turning once a second.
    const Point c = box.center();
    const double outer = std::min(box.width(), box.height()) / 2;
    const int lead = m_animating ? int(std::floor((t - std::floor(t)) * 12)) : 0;
    for (int i = 0; i < 12; ++i) {
        const double a = i * std::numbers::pi / 6;
        BezierPath spoke;
        spoke.moveTo({c.x + std::cos(a) * outer * 0.45, c.y + std::sin(a) * outer * 0.45});
        spoke.lineTo({c.x + std::cos(a) * outer * 0.95, c.y + std::sin(a) * outer * 0.95});
        spoke.setLineWidth(std::max(1.0, outer * 0.18));
        // Counts how many steps a spoke trails the lead; adding 12 keeps it from going negative.
        // With lead 2, spoke 3 has age 11 and an alpha of about 0.21.
        const int age = (lead - i + 12) % 12;
        context.setStrokeColor(Color::system(SystemColor::SecondaryLabel).with_alpha(1.0 - age / 14.0));
        context.strokePath(spoke);
    }
}

} // namespace plat
