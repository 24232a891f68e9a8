#pragma once

#include "Platform/UI/SplitView.h"

#include <QString>

#include <map>
#include <optional>

// The main window's side-by-side split view (sidebar, note list, editor).
// Each divider can have a colour of its own, so that it matches the panes
// beside it; it tells whether the user is dragging a divider right now, so
// that layout code can tell the user's resizing from its own. Panes can have
// a minimum width that dragging and resizing keep, and with an autosave
// name the divider positions the user chose come back the next time.
class VDLSplitView : public plat::SplitView {
public:
    explicit VDLSplitView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("VDLSplitView"); }

    // Empty colour map, the system separator colour as base, panes side by
    // side, thin dividers.
    void prepare_split_view();

    plat::Color base_divider_color() const { return m_base_divider_color; }
    // None stands for the system separator colour.
    void setBase_divider_color(const std::optional<plat::Color>& color);
    // The colour of divider `index` (the one right of pane `index`); none
    // removes it, so that the divider takes the base colour again.
    void set_divider_color(const std::optional<plat::Color>& color, int index);
    // The colour stored under the index, else the base colour.
    plat::Color divider_color_for_divider_index(int index) const;
    plat::Color dividerColorAtIndex(int index) const override {
        return divider_color_for_divider_index(index);
    }

    // Fills the divider's rectangle with the colour of the pane whose right
    // edge touches it (the last such pane), else the base colour.
    void drawDividerInRect(plat::GraphicsContext& context, plat::Rect rect);
    void drawOverlay(plat::GraphicsContext& context, const plat::Rect& dirty) override;

    bool is_dragging() const { return m_dragging; }
    void mouseDown(const plat::Event& e) override;
    void mouseUp(const plat::Event& e) override;

    // The smallest width of pane `index`; 0 (the default) for none.
    void set_minimum_width(double width, int index);
    double minimum_width(int index) const;
    double minPossiblePositionOfDividerAtIndex(int index) const override;
    double maxPossiblePositionOfDividerAtIndex(int index) const override;
    // The platform's resizing, then every pane brought up to its minimum
    // width as far as the view's width allows.
    void resizeSubviewsWithOldSize(plat::Size old_size) override;

    // Where the divider positions are kept in the user defaults; empty (the
    // default) keeps none. A drag saves them when it ends.
    QString autosave_name() const { return m_autosave_name; }
    void setAutosave_name(const QString& name) { m_autosave_name = name; }
    static QString autosave_key(const QString& name);
    // Moves the dividers to the saved positions, kept within the minimum
    // widths. False when nothing usable was saved.
    bool restore_divider_positions();
    void save_divider_positions() const;

private:
    void keep_minimum_widths();

    std::map<int, plat::Color> m_divider_colors;
    plat::Color m_base_divider_color;
    std::map<int, double> m_minimum_widths;
    QString m_autosave_name;
    bool m_dragging = false;
};
