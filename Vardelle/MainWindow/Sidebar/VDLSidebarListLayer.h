#pragma once

#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// All rows of the sidebar: the label section on top, a hairline, and the
// starred section, pinned to the bottom edge when there is room. In the
// minimal style the tag rows give way to one tags tile and the starred
// notes to one starred tile.
class VDLSidebarListLayer : public VDLSidebarLayer {
public:
    VDLSidebarListLayer();
    // Adds the separator; call once, right after creation.
    static std::shared_ptr<VDLSidebarListLayer> make();

    std::vector<std::shared_ptr<VDLSidebarRowLayer>> label_rows;
    std::vector<std::shared_ptr<VDLSidebarRowLayer>> starred_rows;
    std::shared_ptr<VDLSidebarRowLayer> tags_tile;
    std::shared_ptr<VDLSidebarRowLayer> starred_tile;
    std::shared_ptr<VDLSidebarLayer> separator;
    double current_height = 0;
    // Run when the content height changes.
    std::function<void()> height_changed;
    // Run when any row or tile is clicked.
    std::function<void(const VDLSidebarRowItem&, const plat::Event&)> row_clicked;
    std::optional<QString> selected_label_identifier;
    QSet<QString> selected_note_identifiers;
    double contents_scale = 2.0;
    VDLLeftDisplayStyle display_style = VDLLeftDisplayStyle::extended;
    std::optional<VDLSidebarPalette> palette;

    // The tiles that exist: tags, then starred.
    std::vector<std::shared_ptr<VDLSidebarRowLayer>> tiles() const;
    void set_tiles(const std::optional<VDLSidebarRowItem>& tags_item,
                   const std::optional<VDLSidebarRowItem>& starred_item);
    std::shared_ptr<VDLSidebarRowLayer> update_tile(const std::shared_ptr<VDLSidebarRowLayer>& tile,
                                                    const std::optional<VDLSidebarRowItem>& item);
    std::shared_ptr<VDLSidebarRowLayer> make_row(const VDLSidebarRowItem& item);
    // The rows for `items`, in their order: a current row is reused for the
    // first item with its identifier, the others are made; rows left over
    // leave the tree.
    std::vector<std::shared_ptr<VDLSidebarRowLayer>>
    reconcile_rows(const std::vector<std::shared_ptr<VDLSidebarRowLayer>>& current,
                   const std::vector<VDLSidebarRowItem>& items);
    void apply_selection();
    void apply_palette();
    // Minimal style only: frames of the visible rows and tiles (list
    // coordinates), and the title under a point.
    std::vector<plat::Rect> tooltip_rects() const;
    std::optional<QString> tooltip_for_point(plat::Point point) const;

    void set_contents_scale(double scale) override;
    double content_height() const override;
    void layout_sublayers() override;

    // The rows and tiles shown, from top to bottom: the label section, then
    // the starred section.
    std::vector<VDLSidebarRowLayer*> top_rows() const;
    std::vector<VDLSidebarRowLayer*> bottom_rows() const;

private:
    void forward_row_click(const std::weak_ptr<VDLSidebarRowLayer>& row, const plat::Event& event);
};

// Opens a transaction with implicit animations off; commits when it goes.
class VDLSidebarImmediateChanges {
public:
    VDLSidebarImmediateChanges();
    ~VDLSidebarImmediateChanges();
    VDLSidebarImmediateChanges(const VDLSidebarImmediateChanges&) = delete;
    VDLSidebarImmediateChanges& operator=(const VDLSidebarImmediateChanges&) = delete;
};
