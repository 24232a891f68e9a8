/*
 * Draws one sidebar row from its item, its state flags and the palette. make builds the sublayers
 * and fills them through set_item. After that the work is split: refresh_appearance sets colours
 * and the icon, while layout_sublayers sets frames, corner radii and the opacities that show or
 * hide the plate and the texts. A change of selection, drop state or style therefore needs both to
 * run before it is fully visible.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"

#include <algorithm>
#include <cmath>

namespace {

plat::Font row_font(double size) {
    if (auto font = plat::Font::named(QStringLiteral("Avenir-Medium"), size))
        return *font;
    return plat::Font::system(size);
}

// The descender is negative for usual fonts, so subtracting it adds its depth: 13.6 - (-5.1) + 0
// gives 18.7, rounded up to 19 so that glyphs are not cut off.
double line_height(const plat::Font& font) {
    return std::ceil(font.ascender() - font.descender() + font.leading());
}

// Leaves an unchanged layer untouched, so repeated layout passes cause no needless layer changes
// or implicit animations.
void set_frame_if_changed(plat::Layer& layer, const plat::Rect& frame) {
    if (layer.frame() != frame)
        layer.setFrame(frame);
}

void set_opacity_if_changed(plat::Layer& layer, double opacity) {
    if (layer.opacity() != opacity)
        layer.setOpacity(opacity);
}

} // namespace

VDLSidebarRowLayer::VDLSidebarRowLayer(VDLSidebarRowItem item_) : item(std::move(item_)) {}

// The constructor merely stores the item. The sublayers must exist before set_item, which writes
// into the label and counter layers.
std::shared_ptr<VDLSidebarRowLayer> VDLSidebarRowLayer::make(VDLSidebarRowItem item) {
    auto row = std::make_shared<VDLSidebarRowLayer>(item);
    row->build_sublayers();
    row->set_item(std::move(item));
    return row;
}

void VDLSidebarRowLayer::build_sublayers() {
    background_layer = std::make_shared<VDLSidebarLayer>();
    background_layer->user_interaction_enabled = false;
    icon_layer = std::make_shared<VDLSidebarSymbolLayer>();
    dot_layer = std::make_shared<VDLSidebarLayer>();
    dot_layer->user_interaction_enabled = false;
    label_layer = std::make_shared<VDLSidebarTextLayer>(row_font(14));
    counter_layer = std::make_shared<VDLSidebarTextLayer>(row_font(12));
    counter_layer->text_layer().setAlignmentMode(plat::TextLayerAlignment::Right);
    for (const std::shared_ptr<VDLSidebarLayer>& each :
         {background_layer, std::static_pointer_cast<VDLSidebarLayer>(icon_layer), dot_layer,
          std::static_pointer_cast<VDLSidebarLayer>(label_layer),
          std::static_pointer_cast<VDLSidebarLayer>(counter_layer)})
        add_sublayer(each);
}

// The texts are stored even without a palette, when refresh_appearance returns early. Layout is
// requested because the counter's width decides how much room the title gets.
void VDLSidebarRowLayer::set_item(VDLSidebarRowItem new_item) {
    item = std::move(new_item);
    label_layer->set_text(item.title);
    counter_layer->set_text(item.counter);
    refresh_appearance();
    ca_layer()->setNeedsLayout();
}

void VDLSidebarRowLayer::refresh_appearance() {
    if (!palette)
        return;
    const bool highlighted = is_selected || is_drop_target;
    auto& plate = *background_layer->ca_layer();
    // A drop target wins over a selection when a row is both. Setting the fill does not show the
    // plate; its opacity is set in layout_sublayers.
    plate.setBackgroundColor(is_drop_target ? palette->drop_fill : palette->row_selection);
    plate.setBorderColor(palette->drop_border);
    plate.setBorderWidth(is_drop_target ? 1.0 : 0);

    const plat::Color foreground = highlighted ? palette->text : palette->secondary_text;
    label_layer->text_layer().setForegroundColor(foreground);
    counter_layer->text_layer().setForegroundColor(foreground);

    // Size, weight, name and tint are set before render_symbol, which comes last in each case
    // below.
    icon_layer->point_size = display_style == VDLLeftDisplayStyle::minimal ? 19 : 14;
    icon_layer->weight = plat::FontWeight::Medium;
    switch (item.icon.kind) {
    case VDLSidebarRowIcon::Kind::symbol:
        icon_layer->symbol_name = item.icon.symbol;
        icon_layer->tint = highlighted ? palette->text_ns : palette->secondary_text_ns;
        icon_layer->render_symbol();
        dot_layer->ca_layer()->setBackgroundColor({});
        break;
    case VDLSidebarRowIcon::Kind::tinted_symbol:
        icon_layer->symbol_name = item.icon.symbol;
        icon_layer->tint = item.icon.color;
        icon_layer->render_symbol();
        dot_layer->ca_layer()->setBackgroundColor({});
        break;
    // A row can be given a new item with another kind of icon, so this case drops the old symbol
    // and renders again, just as the symbol cases clear the dot's colour.
    case VDLSidebarRowIcon::Kind::dot:
        icon_layer->symbol_name.reset();
        icon_layer->tint = item.icon.color;
        icon_layer->render_symbol();
        dot_layer->ca_layer()->setBackgroundColor(item.icon.color);
        break;
    }
}

void VDLSidebarRowLayer::layout_sublayers() {
    const plat::Rect bounds = ca_layer()->bounds();
    const double width = bounds.width();
    const double height = bounds.height();
    const bool minimal = display_style == VDLLeftDisplayStyle::minimal;

    auto& plate = *background_layer->ca_layer();
    if (minimal) {
        set_frame_if_changed(plate, {std::floor((width - 44) / 2), std::floor((height - 44) / 2), 44, 44});
        if (plate.cornerRadius() != 10)
            plate.setCornerRadius(10);
    } else {
        // The plate is inset by 8 points on both sides; the floor of 1 keeps its width positive in
        // a very narrow sidebar.
        set_frame_if_changed(plate, {8, 0, std::max(width - 16, 1.0), height});
        if (plate.cornerRadius() != 6)
            plate.setCornerRadius(6);
    }
    set_opacity_if_changed(plate, is_selected || is_drop_target ? 1 : 0);

    const double icon_side = minimal ? 26 : 20;
    const plat::Rect icon{minimal ? std::floor((width - 26) / 2) : 16, std::floor((height - icon_side) / 2),
                          icon_side, icon_side};
    set_frame_if_changed(*icon_layer->ca_layer(), icon);

    const double dot_side = minimal ? 20 : 14;
    auto& dot = *dot_layer->ca_layer();
    set_frame_if_changed(dot, {std::floor(icon.mid_x() - dot_side / 2), std::floor((height - dot_side) / 2),
                               dot_side, dot_side});
    if (dot.cornerRadius() != dot_side / 2)
        dot.setCornerRadius(dot_side / 2);

    const double counter_width = item.counter.isEmpty() ? 0 : counter_layer->text_width();
    const double label_x = icon.max_x() + 10;
    const double label_height = line_height(label_layer->font);
    // The title takes what the icon and counter leave. In an extended row 200 wide with a counter
    // of 20, the icon ends at 36, the title starts at 46 and gets 200 - 46 - 16 - 20 - 6 = 112,
    // and the counter starts at 164, 6 points after the title.
    set_frame_if_changed(*label_layer->ca_layer(),
                         {label_x, std::floor((height - label_height) / 2),
                          std::max(width - label_x - 16 - counter_width - 6, 1.0), label_height});
    // In the minimal style the texts are hidden by opacity but still get frames.
    set_opacity_if_changed(*label_layer->ca_layer(), minimal ? 0 : 1);

    const double counter_height = line_height(counter_layer->font);
    set_frame_if_changed(*counter_layer->ca_layer(),
                         {width - 16 - counter_width, std::floor((height - counter_height) / 2),
                          counter_width, counter_height});
    set_opacity_if_changed(*counter_layer->ca_layer(), minimal ? 0 : 1);
}

// A press on a row without a handler is swallowed as well.
bool VDLSidebarRowLayer::mouse_down(const plat::Event& event, plat::Point) {
    if (clicked)
        clicked(event);
    return true;
}
