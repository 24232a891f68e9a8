#include "Vardelle/Preferences/VDLPreferencesToolbar.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/GraphicsContext.h"

VDLPreferencesToolbar::VDLPreferencesToolbar(QString identifier) : m_identifier(std::move(identifier)) {
    setIdentifier(m_identifier);
}

void VDLPreferencesToolbar::set_style(Style style) {
    m_style = style;
    setNeedsDisplay(true);
}

void VDLPreferencesToolbar::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect box = bounds();
    context.setFillColor(plat::Color::system(plat::SystemColor::WindowBackground));
    context.fillRect(box);
    // A unified toolbar ends in a hairline; an expanded one stands apart
    // from the title with a stronger edge, which this window never uses.
    context.setFillColor(plat::Color::system(plat::SystemColor::Separator));
    context.fillRect({box.x(), box.max_y() - 1, box.width(), 1});
}

void VDLPreferencesToolbar::mouseDown(const plat::Event&) {}

std::shared_ptr<plat::Menu> VDLPreferencesToolbar::menuForEvent(const plat::Event&) {
    return nullptr;
}
