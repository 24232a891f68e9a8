/*
 * Lays panes side by side, paints the dividers between them and holds the panes to minimum widths.
 * The minimums work in two places: as limits on where a divider may go, and as a correction after
 * the base class has resized the panes. A mouse press sets a dragging flag; the release clears it
 * and stores the divider positions under the autosave name. Restoring needs that name, the panes
 * and their minimums in place first.
 */
#include "Vardelle/MainWindow/VDLSplitView.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

VDLSplitView::VDLSplitView(plat::Rect frame) : plat::SplitView(frame) {
    prepare_split_view();
}

void VDLSplitView::prepare_split_view() {
    m_divider_colors.clear();
    m_base_divider_color = plat::Color::system(plat::SystemColor::Separator);
    setVertical(true);
    setDividerStyle(DividerStyle::Thin);
}

void VDLSplitView::setBase_divider_color(const std::optional<plat::Color>& color) {
    m_base_divider_color = color.value_or(plat::Color::system(plat::SystemColor::Separator));
    setNeedsDisplay(true);
}

void VDLSplitView::set_divider_color(const std::optional<plat::Color>& color, int index) {
    if (color)
        m_divider_colors[index] = *color;
    else
        m_divider_colors.erase(index);
    setNeedsDisplay(true);
}

plat::Color VDLSplitView::divider_color_for_divider_index(int index) const {
    const auto found = m_divider_colors.find(index);
    return found != m_divider_colors.end() ? found->second : m_base_divider_color;
}

void VDLSplitView::drawDividerInRect(plat::GraphicsContext& context, plat::Rect rect) {
    plat::Color color = m_base_divider_color;
    const auto& panes = subviews();
    // The rectangle comes without an index, so the divider is found by where it starts, with under
    // half a unit allowed for rounding: a pane ending at 200.3 matches a divider starting at 200.
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (std::abs(panes[i]->frame().max_x() - rect.min_x()) < 0.5)
            color = divider_color_for_divider_index(int(i));
    }
    context.saveGState();
    context.setCompositingOperation(plat::CompositingOperation::SourceOver);
    context.setFillColor(color);
    context.fillRect(rect);
    context.restoreGState();
}

void VDLSplitView::drawOverlay(plat::GraphicsContext& context, const plat::Rect&) {
    for (int i = 0; i + 1 < int(subviews().size()); ++i)
        drawDividerInRect(context, dividerRect(i));
}

void VDLSplitView::mouseDown(const plat::Event& e) {
    // The drag runs until the button goes up, which the window sends here
    // wherever the pointer is then.
    m_dragging = true;
    plat::SplitView::mouseDown(e);
}

void VDLSplitView::mouseUp(const plat::Event& e) {
    const bool dragged = m_dragging;
    // The base class handles the release while the flag is still set, so layout done in that call
    // still counts as dragging. Saving comes last, to read the final positions.
    plat::SplitView::mouseUp(e);
    m_dragging = false;
    if (dragged)
        save_divider_positions();
}

// MARK: Minimum widths

void VDLSplitView::set_minimum_width(double width, int index) {
    // Zero, negative and NaN widths remove the entry, so an empty map means that no pane has a
    // minimum.
    if (width > 0)
        m_minimum_widths[index] = width;
    else
        m_minimum_widths.erase(index);
}

double VDLSplitView::minimum_width(int index) const {
    const auto found = m_minimum_widths.find(index);
    return found != m_minimum_widths.end() ? found->second : 0;
}

double VDLSplitView::minPossiblePositionOfDividerAtIndex(int index) const {
    return plat::SplitView::minPossiblePositionOfDividerAtIndex(index) + minimum_width(index);
}

// The pane to the right of a divider has the next index, hence index + 1. With a platform limit of
// 800 and a minimum of 200 for that pane, the divider stops at 600.
double VDLSplitView::maxPossiblePositionOfDividerAtIndex(int index) const {
    return plat::SplitView::maxPossiblePositionOfDividerAtIndex(index) - minimum_width(index + 1);
}

void VDLSplitView::resizeSubviewsWithOldSize(plat::Size old_size) {
    plat::SplitView::resizeSubviewsWithOldSize(old_size);
    keep_minimum_widths();
}

void VDLSplitView::keep_minimum_widths() {
    const auto panes = subviews();
    if (panes.size() < 2 || m_minimum_widths.empty())
        return;
    // Panes below their minimum grow to it; the width they need comes from
    // the panes above theirs, in proportion to what each has to spare. When
    // the view is too narrow for every minimum, the spare width runs out and
    // the panes keep what they got.
    std::vector<double> widths;
    double deficit = 0, spare = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const double width = panes[i]->frame().width();
        const double minimum = minimum_width(int(i));
        deficit += std::max(0.0, minimum - width);
        spare += std::max(0.0, width - minimum);
        widths.push_back(std::max(width, minimum));
    }
    if (deficit <= 0)
        return;
    const double taken = std::min(deficit, spare);
    // Widths 100, 300, 400 with minimums 150, 200, 0 lack 50 and can spare 100 + 400. The second
    // pane gives 50 * 100 / 500 = 10 and the third 40, which makes 150, 290, 360.
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const double surplus = widths[i] - minimum_width(int(i));
        if (surplus > 0 && spare > 0)
            widths[i] -= taken * surplus / spare;
    }
    const double d = dividerThickness();
    double position = panes.front()->frame().x();
    // The last pane has no divider after it and takes what remains. With a thickness of 1 and a
    // left edge at 0, widths 150, 290, 360 put the dividers at 150 and 441.
    for (std::size_t i = 0; i + 1 < panes.size(); ++i) {
        position += widths[i];
        setPosition(position, int(i));
        position += d;
    }
}

// MARK: Saved positions

QString VDLSplitView::autosave_key(const QString& name) {
    return QStringLiteral("VDLSplitView Dividers ") + name;
}

void VDLSplitView::save_divider_positions() const {
    if (m_autosave_name.isEmpty())
        return;
    plat::ValueList positions;
    for (int i = 0; i + 1 < int(subviews().size()); ++i)
        positions.append(dividerRect(i).min_x());
    (void)plat::UserDefaults::standard().set(autosave_key(m_autosave_name), positions);
}

bool VDLSplitView::restore_divider_positions() {
    if (m_autosave_name.isEmpty())
        return false;
    const plat::ValueList saved = plat::UserDefaults::standard().array(autosave_key(m_autosave_name));
    const int dividers = int(subviews().size()) - 1;
    if (saved.isEmpty() || saved.size() != dividers)
        return false;
    // Checking the whole list before moving anything keeps a bad entry from leaving the layout
    // half restored.
    for (const plat::Value& value : saved)
        if (!value.is_number() || !std::isfinite(value.to_real()))
            return false;
    for (int i = 0; i < dividers; ++i) {
        const double low = minPossiblePositionOfDividerAtIndex(i);
        const double high = maxPossiblePositionOfDividerAtIndex(i);
        // In a narrow view the lower limit can exceed the upper one, and std::clamp is undefined
        // for swapped bounds. Limits of 150 and 100 are therefore taken as the range 100 to 150.
        setPosition(std::clamp(saved[i].to_real(), std::min(low, high), std::max(low, high)), i);
    }
    return true;
}
