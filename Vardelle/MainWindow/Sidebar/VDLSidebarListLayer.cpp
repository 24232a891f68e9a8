/*
 * Lays out the sidebar's rows in two groups, one from the top down and one held at the bottom
 * edge, with a separator line between them. In the minimal style one tile stands in for the tag
 * rows and another for the starred rows. Items become rows through reconcile_rows or update_tile,
 * selection and palette are then pushed into those rows, and layout_sublayers places them and
 * reports a changed height. Layout, height and tooltips take their rows from top_rows and
 * bottom_rows, so they agree on what is visible. Lists are built with make, which adds the
 * separator.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"

#include "Platform/Layers/LayerTransaction.h"

#include <algorithm>
#include <unordered_map>

namespace {

double height_of(const std::vector<VDLSidebarRowLayer*>& rows) {
    double sum = 0;
    for (const auto* row : rows)
        sum += row->row_height();
    return sum;
}

// Writes only on a change, so a layout pass that alters nothing leaves the platform layer
// untouched.
void set_hidden_if_changed(VDLSidebarRowLayer& row, bool hidden) {
    if (row.ca_layer()->isHidden() != hidden)
        row.ca_layer()->setHidden(hidden);
}

void restyle(VDLSidebarRowLayer& row, VDLLeftDisplayStyle style) {
    if (row.display_style == style)
        return;
    row.display_style = style;
    row.refresh_appearance();
    row.ca_layer()->setNeedsLayout();
}

} // namespace

// Everything changed while this object lives belongs to one transaction without implicit
// animations, so rows jump to their new state instead of sliding or fading. The destructor
// commits, also on an early return.
VDLSidebarImmediateChanges::VDLSidebarImmediateChanges() {
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
}

VDLSidebarImmediateChanges::~VDLSidebarImmediateChanges() {
    plat::LayerTransaction::commit();
}

VDLSidebarListLayer::VDLSidebarListLayer() = default;

// The separator is added here because add_sublayer needs an object already held by a shared_ptr.
// It starts transparent, and layout shows it once there are rows below it.
std::shared_ptr<VDLSidebarListLayer> VDLSidebarListLayer::make() {
    auto list = std::make_shared<VDLSidebarListLayer>();
    list->separator = std::make_shared<VDLSidebarLayer>();
    list->separator->user_interaction_enabled = false;
    list->separator->ca_layer()->setOpacity(0);
    list->add_sublayer(list->separator);
    return list;
}

// Holds only tiles that exist, so callers can use each entry without a null test.
std::vector<std::shared_ptr<VDLSidebarRowLayer>> VDLSidebarListLayer::tiles() const {
    std::vector<std::shared_ptr<VDLSidebarRowLayer>> result;
    if (tags_tile)
        result.push_back(tags_tile);
    if (starred_tile)
        result.push_back(starred_tile);
    return result;
}

// The tiles are settled first, since a new one still needs its selection state and a place in the
// layout.
void VDLSidebarListLayer::set_tiles(const std::optional<VDLSidebarRowItem>& tags_item,
                                    const std::optional<VDLSidebarRowItem>& starred_item) {
    VDLSidebarImmediateChanges changes;
    tags_tile = update_tile(tags_tile, tags_item);
    starred_tile = update_tile(starred_tile, starred_item);
    apply_selection();
    layout_sublayers();
}

// No item removes the tile, an existing tile takes the new item in place, and otherwise one is
// made. The caller has to store the result, as the old pointer may no longer be in the tree.
std::shared_ptr<VDLSidebarRowLayer>
VDLSidebarListLayer::update_tile(const std::shared_ptr<VDLSidebarRowLayer>& tile,
                                 const std::optional<VDLSidebarRowItem>& item) {
    if (!item) {
        if (tile)
            tile->remove_from_superlayer();
        return nullptr;
    }
    if (tile) {
        tile->set_item(*item);
        return tile;
    }
    auto made = make_row(*item);
    // make_row gave it the list's current style, but a tile is shown only in the minimal one, so
    // it keeps that style whatever the list does.
    restyle(*made, VDLLeftDisplayStyle::minimal);
    return made;
}

// Brings a new row up to the list's current scale, style and palette, then adds it to the tree. It
// does not set the selection or a frame; apply_selection and layout_sublayers do that afterwards.
std::shared_ptr<VDLSidebarRowLayer> VDLSidebarListLayer::make_row(const VDLSidebarRowItem& item) {
    auto row = VDLSidebarRowLayer::make(item);
    row->ca_layer()->setContentsScale(contents_scale);
    for (const auto& child : row->sublayers())
        child->set_contents_scale(contents_scale);
    restyle(*row, display_style);
    row->palette = palette;
    // Needed even after restyle, which returns early when the style already matches and otherwise
    // refreshes before the palette is set.
    row->refresh_appearance();
    const std::weak_ptr<VDLSidebarListLayer> weak_list =
        std::static_pointer_cast<VDLSidebarListLayer>(shared_from_this());
    const std::weak_ptr<VDLSidebarRowLayer> weak_row = row;
    // The list holds the row and the row holds this closure, so strong pointers here would keep
    // both alive for good.
    row->clicked = [weak_list, weak_row](const plat::Event& event) {
        if (const auto list = weak_list.lock())
            list->forward_row_click(weak_row, event);
    };
    add_sublayer(row);
    return row;
}

void VDLSidebarListLayer::forward_row_click(const std::weak_ptr<VDLSidebarRowLayer>& weak_row,
                                            const plat::Event& event) {
    const auto row = weak_row.lock();
    if (row && row_clicked)
        row_clicked(row->item, event);
}

// Reuses rows by identifier and returns them in item order. With rows a, b, c and items c, a, d,
// a, it keeps c and a, makes d and a second row for the repeated a, and removes b. New rows are
// already in the tree on return, but the caller has to store the list and lay it out.
std::vector<std::shared_ptr<VDLSidebarRowLayer>>
VDLSidebarListLayer::reconcile_rows(const std::vector<std::shared_ptr<VDLSidebarRowLayer>>& current,
                                    const std::vector<VDLSidebarRowItem>& items) {
    std::unordered_map<QString, std::shared_ptr<VDLSidebarRowLayer>> by_identifier;
    for (const auto& row : current)
        by_identifier[row->item.identifier] = row;
    QSet<QString> used;
    std::vector<std::shared_ptr<VDLSidebarRowLayer>> result;
    result.reserve(items.size());
    for (const auto& item : items) {
        const auto found = by_identifier.find(item.identifier);
        // A row can stand for only one item, so a repeated identifier gets a row of its own.
        if (found != by_identifier.end() && !used.contains(item.identifier)) {
            found->second->set_item(item);
            result.push_back(found->second);
        } else {
            result.push_back(make_row(item));
        }
        used.insert(item.identifier);
    }
    for (const auto& row : current) {
        // Compares the rows themselves and not their identifiers, so a surplus row that shares its
        // identifier with a kept one is removed too.
        const bool kept = std::find(result.begin(), result.end(), row) != result.end();
        if (!kept)
            row->remove_from_superlayer();
    }
    return result;
}

// Copies the selection into the rows and refreshes only those whose state changed. Label rows and
// the starred tile follow the selected label, starred rows the set of selected notes.
void VDLSidebarListLayer::apply_selection() {
    const auto select = [](VDLSidebarRowLayer& row, bool selected) {
        if (row.is_selected == selected)
            return;
        row.is_selected = selected;
        row.refresh_appearance();
        row.ca_layer()->setNeedsLayout();
    };
    // The tags tile lights up when the selected label is a tag, because the tag's own row is
    // hidden in the minimal style. The tile's own identifier plays no part.
    bool tag_selected = false;
    for (const auto& row : label_rows) {
        const bool selected = selected_label_identifier && *selected_label_identifier == row->item.identifier;
        select(*row, selected);
        tag_selected = tag_selected || (selected && row->item.kind == VDLSidebarRowKind::tag);
    }
    for (const auto& row : starred_rows)
        select(*row, selected_note_identifiers.contains(row->item.identifier));
    if (tags_tile)
        select(*tags_tile, tag_selected);
    if (starred_tile)
        select(*starred_tile,
               selected_label_identifier && *selected_label_identifier == starred_tile->item.identifier);
}

// Repaints every row, also the hidden ones, so that a change of style doesn't bring back old
// colours. Without a palette the separator gets a default colour.
void VDLSidebarListLayer::apply_palette() {
    const auto paint = [this](VDLSidebarRowLayer& row) {
        row.palette = palette;
        row.refresh_appearance();
    };
    for (const auto& row : label_rows)
        paint(*row);
    for (const auto& row : starred_rows)
        paint(*row);
    for (const auto& tile : tiles())
        paint(*tile);
    separator->ca_layer()->setBackgroundColor(palette ? palette->separator : plat::Color());
}

void VDLSidebarListLayer::set_contents_scale(double scale) {
    // Remembered for rows made later, which take their scale from it in make_row.
    contents_scale = scale;
    VDLSidebarLayer::set_contents_scale(scale);
}

// The pointers are borrowed from the row lists and the tile, so they are for immediate use and not
// to be kept across a change of rows.
std::vector<VDLSidebarRowLayer*> VDLSidebarListLayer::top_rows() const {
    std::vector<VDLSidebarRowLayer*> rows;
    const bool minimal = display_style == VDLLeftDisplayStyle::minimal;
    for (const auto& row : label_rows)
        if (!minimal || row->item.kind != VDLSidebarRowKind::tag)
            rows.push_back(row.get());
    if (minimal && tags_tile)
        rows.push_back(tags_tile.get());
    return rows;
}

std::vector<VDLSidebarRowLayer*> VDLSidebarListLayer::bottom_rows() const {
    std::vector<VDLSidebarRowLayer*> rows;
    if (display_style == VDLLeftDisplayStyle::minimal) {
        if (starred_tile)
            rows.push_back(starred_tile.get());
    } else {
        for (const auto& row : starred_rows)
            rows.push_back(row.get());
    }
    return rows;
}

// Has to add up to what layout_sublayers uses. With two top rows and one bottom row of 28 each, it
// is 6 + 56 + 28 + 15 + 6 = 111. Without bottom rows the 15 for the separator is left out.
double VDLSidebarListLayer::content_height() const {
    const auto bottom = bottom_rows();
    double height = 6 + height_of(top_rows());
    if (!bottom.empty())
        height += height_of(bottom) + 15;
    return height + 6;
}

void VDLSidebarListLayer::layout_sublayers() {
    const plat::Rect bounds = ca_layer()->bounds();
    const double width = bounds.width();
    const bool minimal = display_style == VDLLeftDisplayStyle::minimal;

    // Visibility is set on all rows here, because the placing below visits only the visible ones
    // and would leave the others showing.
    for (const auto& row : label_rows)
        set_hidden_if_changed(*row, minimal && row->item.kind == VDLSidebarRowKind::tag);
    for (const auto& row : starred_rows)
        set_hidden_if_changed(*row, minimal);
    for (const auto& tile : tiles())
        set_hidden_if_changed(*tile, !minimal);

    // Stacks rows from y down and returns the bottom edge of the last one, or y itself when there
    // are none. Each row lays out its content even if its frame is unchanged, since its item or
    // style may have changed.
    const auto place = [width](const std::vector<VDLSidebarRowLayer*>& rows, double y) {
        for (auto* row : rows) {
            const plat::Rect frame{0, y, width, row->row_height()};
            if (row->ca_layer()->frame() != frame)
                row->ca_layer()->setFrame(frame);
            row->layout_sublayers();
            y += row->row_height();
        }
        return y;
    };
    const double y = place(top_rows(), 6);

    auto& line = *separator->ca_layer();
    const auto bottom = bottom_rows();
    if (!bottom.empty()) {
        // The bottom group sticks to the lower edge while there is room and is pushed down once
        // the top rows reach it. With top rows ending at 62 and one bottom row of 28, a height of
        // 200 gives 200 - 6 - 43 = 151, so the line is at 158 and the row runs from 166 to 194. At
        // a height of 111 both values are 62 and the groups just fit.
        const double pinned_top = bounds.height() - 6 - (height_of(bottom) + 15);
        const double line_y = std::max(y, pinned_top) + 7;
        // Inset by 12 on both sides; the lower limit keeps the width from going negative when the
        // sidebar is narrower than 24.
        const plat::Rect frame{12, line_y, std::max(width - 24, 1.0), 1};
        if (line.frame() != frame)
            line.setFrame(frame);
        if (line.opacity() != 1)
            line.setOpacity(1);
        place(bottom, line_y + 8);
    } else if (line.opacity() != 0) {
        line.setOpacity(0);
    }

    const double needed = content_height();
    // The new height is stored before the callback runs, so a layout pass started from inside it
    // finds no difference and does not call back again.
    if (needed != current_height) {
        current_height = needed;
        if (height_changed)
            height_changed();
    }
}

// Frames are in the list's own coordinates and are right only after a layout pass. Outside the
// minimal style there are none.
std::vector<plat::Rect> VDLSidebarListLayer::tooltip_rects() const {
    std::vector<plat::Rect> rects;
    if (display_style != VDLLeftDisplayStyle::minimal)
        return rects;
    for (const auto* row : top_rows())
        rects.push_back(row->ca_layer()->frame());
    for (const auto* row : bottom_rows())
        rects.push_back(row->ca_layer()->frame());
    return rects;
}

// Expects the point in the list's coordinates and searches the same rows in the same order as
// tooltip_rects. A point on the separator or in the gap between the groups gives no text.
std::optional<QString> VDLSidebarListLayer::tooltip_for_point(plat::Point point) const {
    if (display_style != VDLLeftDisplayStyle::minimal)
        return std::nullopt;
    auto rows = top_rows();
    const auto bottom = bottom_rows();
    rows.insert(rows.end(), bottom.begin(), bottom.end());
    for (const auto* row : rows)
        if (row->ca_layer()->frame().contains(point))
            return row->item.title;
    return std::nullopt;
}
