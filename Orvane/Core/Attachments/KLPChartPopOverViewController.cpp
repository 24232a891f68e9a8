/*
 * Builds the popover that edits a chart and passes its input to the chart. loadView lays out the
 * parts, and viewWillAppear puts the initial CSV into the text view. Choosing a type and pressing
 * Save both end in save(), which hands the controller to the delegate; the delegate then reads
 * chart_type() and chart_csv(). The initial values and the dark flag must be set before the view
 * is first asked for, since the layout reads them once.
 */
#include "Orvane/Core/Attachments/KLPChartPopOverViewController.h"

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/TextView.h"

namespace {

// Fills its bounds white; the popover's own colour shows through in dark mode.
class ChartPopoverBackground : public plat::View {
public:
    ChartPopoverBackground(plat::Rect frame, bool fill) : plat::View(frame), m_fill(fill) {}
    void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
        if (!m_fill)
            return;
        context.setFillColor(plat::Color::white(1));
        context.fillRect(bounds());
    }

private:
    bool m_fill;
};

// Tries two fixed-pitch fonts by name and ends at the system font, so there is a font on every
// platform.
plat::Font chart_font() {
    if (auto menlo = plat::Font::named(QStringLiteral("Menlo"), 14))
        return *menlo;
    return plat::Font::named(QStringLiteral("Monospace"), 14).value_or(plat::Font::system(14));
}

} // namespace

QString KLPChartPopOverViewController::chart_csv() const {
    return popover_text_view() ? popover_text_view()->string() : initial_chart_csv;
}

QString KLPChartPopOverViewController::chart_type() const {
    const auto item = m_popup ? m_popup->selectedItem() : nullptr;
    if (!item)
        return initial_chart_type;
    // The type name travels with the item because its title is localised. This form of any_cast
    // gives null for another type instead of throwing, and the initial type is then answered.
    if (const auto* type = std::any_cast<QString>(&item->representedObject()))
        return *type;
    return initial_chart_type;
}

void KLPChartPopOverViewController::loadView() {
    auto root = make_root();
    const plat::Rect bounds = root->bounds();
    auto background = std::make_shared<ChartPopoverBackground>(bounds, !m_dark);
    background->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    // Added before the other parts so that they lie on top of it.
    root->addSubview(background);

    // In a root 500 wide the button starts at 500 - 10 - 80 = 410, which leaves 10 at the right
    // edge.
    add_save_button(*root, {bounds.width() - 10 - 80, 10, 80, 20});

    m_popup = std::make_shared<plat::PopUpButton>(plat::Rect{20, 10, 200, 30}, false);
    for (const auto& [title, type] : KLPChartViewTextAttachment::chart_types()) {
        m_popup->addItemWithTitle(KLPLocalizedString(title));
        m_popup->itemAtIndex(m_popup->numberOfItems() - 1)->setRepresentedObject(type);
        if (type == initial_chart_type)
            m_popup->selectItemAtIndex(m_popup->numberOfItems() - 1);
    }
    const std::weak_ptr<plat::Responder> weak = shared_from_this();
    m_popup->setTarget(shared_from_this());
    m_popup->setAction(QStringLiteral("klp_chart_type:"));
    // The action belongs to this controller, so a strong pointer inside it would make the
    // controller keep itself alive.
    add_action(QStringLiteral("klp_chart_type:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPChartPopOverViewController>(weak.lock()))
            self->save(sender);
    });
    root->addSubview(m_popup);

    plat::AttributeDictionary typing{{plat::AttributeKey::Font, plat::font_value(chart_font())}};
    if (m_dark)
        typing.insert(plat::AttributeKey::ForegroundColor, plat::color_value(plat::Color::white(1)));
    // The popup covers 10 to 40 from the top, so the text starts at 40; a root 300 high leaves it
    // 260.
    add_text_area(*root, {0, 40, bounds.width(), bounds.height() - 40}, {40, 40}, typing);
    setView(root);
}

void KLPChartPopOverViewController::viewWillAppear() {
    // Runs at each appearance, so text typed before is replaced by the initial CSV.
    if (popover_text_view())
        popover_text_view()->setString(initial_chart_csv);
}

void KLPChartPopOverViewController::save(plat::UserInterfaceItem*) {
    // The chart may close the popover during this call, so nothing here is used after it.
    if (m_chart_delegate)
        m_chart_delegate->did_change_chart(*this);
}
