#pragma once

#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarPalette.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class ManagedObject;
}

enum class VDLSidebarRowKind : int {
    label = 0,        // a label row that is not a tag
    tag = 1,          // a tag row (the tags tile stands for it in the minimal style)
    starred_note = 2, // a starred note
    tags_tile = 3,    // all tags, minimal style
    starred_tile = 4, // all starred notes, minimal style
};

// What the icon area of a row shows.
struct VDLSidebarRowIcon {
    enum class Kind : int {
        symbol,        // the symbol in the text colour of the row's state
        tinted_symbol, // the symbol in `color` whatever the state
        dot,           // a filled circle of `color`
    };
    Kind kind = Kind::symbol;
    QString symbol;
    plat::Color color;

    static VDLSidebarRowIcon make_symbol(QString name) { return {Kind::symbol, std::move(name), {}}; }
    static VDLSidebarRowIcon make_tinted_symbol(QString name, plat::Color color) {
        return {Kind::tinted_symbol, std::move(name), color};
    }
    static VDLSidebarRowIcon make_dot(plat::Color color) { return {Kind::dot, {}, color}; }
    friend bool operator==(const VDLSidebarRowIcon&, const VDLSidebarRowIcon&) = default;
};

// What the controller hands the list for one row or tile.
struct VDLSidebarRowItem {
    QString identifier;                          // stable key: rows are reused and selected by it
    std::shared_ptr<plat::ManagedObject> object; // the VDLLabel or VDLNote
    QString title;                               // also the tooltip in the minimal style
    QString counter;                             // empty for none
    VDLSidebarRowIcon icon;
    VDLSidebarRowKind kind = VDLSidebarRowKind::label;
};

// One row or tile: a plate, an icon or a dot, a title and a counter.
class VDLSidebarRowLayer : public VDLSidebarLayer {
public:
    explicit VDLSidebarRowLayer(VDLSidebarRowItem item);
    // Builds the five sublayers; call once, right after creation.
    static std::shared_ptr<VDLSidebarRowLayer> make(VDLSidebarRowItem item);

    VDLSidebarRowItem item;
    std::function<void(const plat::Event&)> clicked;
    bool is_selected = false;
    VDLLeftDisplayStyle display_style = VDLLeftDisplayStyle::extended;
    std::optional<VDLSidebarPalette> palette;
    bool is_drop_target = false;

    std::shared_ptr<VDLSidebarLayer> background_layer;
    std::shared_ptr<VDLSidebarSymbolLayer> icon_layer;
    std::shared_ptr<VDLSidebarLayer> dot_layer;
    std::shared_ptr<VDLSidebarTextLayer> label_layer;
    std::shared_ptr<VDLSidebarTextLayer> counter_layer;

    void set_item(VDLSidebarRowItem new_item);
    // Paints the state; run after changing is_selected, is_drop_target,
    // display_style or palette. Nothing without a palette.
    void refresh_appearance();
    void layout_sublayers() override;
    // Runs `clicked`; always handled, so a click on a row never reaches the
    // view's default handling.
    bool mouse_down(const plat::Event& event, plat::Point point) override;
    // 44 in the minimal style, else 28.
    double row_height() const { return display_style == VDLLeftDisplayStyle::minimal ? 44 : 28; }

private:
    void build_sublayers();
};
