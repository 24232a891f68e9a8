#pragma once

#include "Platform/UI/View.h"

#include <memory>

namespace plat {

// A bar (determinate or indeterminate) or a spinner. An animating
// indeterminate indicator redraws itself while it is in a shown window.
class ProgressIndicator : public View {
public:
    enum class Style { Bar, Spinning };

    explicit ProgressIndicator(Rect frame = {});
    ~ProgressIndicator() override;
    QString class_name() const override { return QStringLiteral("ProgressIndicator"); }

    Style style() const { return m_style; }
    void setStyle(Style style);
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool on);
    double minValue() const { return m_min; }
    void setMinValue(double v);
    double maxValue() const { return m_max; }
    void setMaxValue(double v);
    double doubleValue() const { return m_value; }
    // Kept within minValue … maxValue.
    void setDoubleValue(double v);
    void incrementBy(double delta) { setDoubleValue(m_value + delta); }
    // Hidden while not animating (spinners usually are).
    bool isDisplayedWhenStopped() const { return m_displayed_when_stopped; }
    void setDisplayedWhenStopped(bool on);

    bool isAnimating() const { return m_animating; }
    void startAnimation(UserInterfaceItem* sender = nullptr);
    void stopAnimation(UserInterfaceItem* sender = nullptr);

    // The filled fraction 0…1 of a determinate bar.
    double fraction() const;

    Size intrinsicContentSize() const override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;
    void viewDidMoveToWindow() override;

    struct Ticker;

private:
    void updateTicker();

    Style m_style = Style::Bar;
    bool m_indeterminate = true;
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    bool m_displayed_when_stopped = true;
    bool m_animating = false;
    std::unique_ptr<Ticker> m_ticker;
};

} // namespace plat
