#pragma once

#include "Vardelle/ViewKit/TNDView.h"

#include "Platform/Text/Color.h"

#include <QString>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>

class TNDTableView;
class TNDRowView;

// The last swipe outcome of a row: called back (cancel) or completed toward
// one side. `external` is declared for owners; the kit never sets it.
enum class row_action_type : std::uint8_t { none = 0, cancel = 1, left = 2, right = 3, external = 4 };

// One swipe action a row offers: its title, colour and the code by which the
// table's delegate recognises it.
class QVRTNDTableSwipeActionInfo {
public:
    QString swipe_action_name;
    plat::Color swipe_action_color;
    QString swipe_action_code;
};

// The actions a row offers toward each side; a side without info cannot be
// swiped away.
class QVRTNDTableSwipeActions {
public:
    std::shared_ptr<QVRTNDTableSwipeActionInfo> swipe_action_info_toward_left;
    std::shared_ptr<QVRTNDTableSwipeActionInfo> swipe_action_info_toward_right;
};

// How one row view takes part in an animated update of the table.
class QVRTNDTableAnimation {
public:
    bool toward_left = false;
    bool should_animate = false;
    bool should_animate_cell = false;
    std::shared_ptr<QVRTNDTableSwipeActions> swipe_animations;
};

// Kept by every table for its owners; the kit itself neither reads nor
// changes it.
class TNDThrottler {
public:
    double last_event = 0;
    double throttle_time = 0;
};

// The common base of a row view and its two parts: the row index shown, the
// selected flag, the table and the represented object, and the hooks the
// table calls.
class TNDBaseRowView : public TNDView {
public:
    int row = 0;
    // The target index of a row that an animated update moves.
    std::optional<int> moving_row;
    bool selected = false;
    // The represented object (the note list puts its note record here).
    std::any object;

    std::shared_ptr<TNDTableView> table() const { return m_table.lock(); }
    // The table holds its row views, so a row view refers to it weakly.
    virtual void set_table(const std::shared_ptr<TNDTableView>& table) { m_table = table; }
    // The table selected or deselected the shown row, or reused the view.
    virtual void selection_changed(bool is_selected) { selected = is_selected; }
    // Once, after the table made the row view, joined its parts and set its
    // frame, row and table: subclasses build their sublayers here.
    virtual void setup_layers() {}
    virtual void set_object(std::any value) { object = std::move(value); }
    // After the table reused the view for another row.
    virtual void layout() {}
    // The content must be drawn anew from `object` and `selected`.
    virtual void render() {}

private:
    std::weak_ptr<TNDTableView> m_table;
};

// The content part of a row: subclasses draw what the row shows.
class TNDCellView : public TNDBaseRowView {
public:
    std::weak_ptr<TNDRowView> row_view;
};

// The part under the content that carries the row's swipe state.
class TNDRowActionView : public TNDBaseRowView {
public:
    std::weak_ptr<TNDRowView> row_view;
    row_action_type row_action = row_action_type::none;
    std::shared_ptr<QVRTNDTableSwipeActions> swipe_actions;

    // The content above moved toward one side and uncovers this part: it
    // shows the colour of the action offered on that side (none: clear).
    virtual void reveal(bool toward_left);
};

// The note list's action part.
class VDLRowActionCellView : public TNDRowActionView {};

// One row of a table: holds at most an action part and, above it, a content
// part, and forwards every change the table makes to both.
class TNDRowView : public TNDBaseRowView {
public:
    std::shared_ptr<TNDRowActionView> action_view;
    std::shared_ptr<TNDCellView> cell_view;

    void set_table(const std::shared_ptr<TNDTableView>& table) override;
    // Stores the flag here and in the action part (a plain store), then tells
    // the content part.
    void selection_changed(bool is_selected) override;
    void setup_layers() override;
    void set_object(std::any value) override;
    // Brings both parts back to the horizontal centre (a swipe may have moved
    // them), keeping their vertical position.
    void layout() override;
    void render() override;
    // Copies `row` into both parts.
    void propagate_row();
    QString description() const;
};
