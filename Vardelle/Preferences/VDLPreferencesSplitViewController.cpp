/*
 * Lays out the preferences window as a sidebar beside a detail and keeps both, along with the
 * window's title, in step with one shared VDLPreferencesNavigation. A click in the sidebar ends in
 * set_section, whose signal makes the sidebar redraw, the detail build a new pane and the split
 * view controller retitle the window. The detail builds its first pane during layout, as no signal
 * has come by then if nobody has chosen a section. The controller is also the split view's
 * delegate, and its resizing, dragging and first placement of the divider use the same width
 * limits.
 */
#include "Vardelle/Preferences/VDLPreferencesSplitViewController.h"

#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"
#include "Vardelle/Preferences/VDLPreferencesModel.h"
#include "Vardelle/Preferences/VDLPreferencesPanes.h"
#include "Vardelle/Preferences/VDLPreferencesSymbols.h"
#include "Vardelle/Preferences/VDLPreferencesToolbar.h"
#include "Vardelle/Preferences/VDLStylesPane.h"
#include "Vardelle/Preferences/VDLSyncPane.h"

#include <algorithm>

namespace {

constexpr double kRowInset = 10;   // left and right of a row's highlight
constexpr double kTitleInset = 12; // the title inside the highlight
constexpr double kTitleFontSize = 13;
constexpr double kIconGap = 8; // between the symbol and the title

// Position in VDLPreferencesSections::all, which sets the row order. A section left out of that
// array would get its size as index, and so a row below the last one.
std::size_t index_of(VDLPreferencesSection section) {
    const auto& all = VDLPreferencesSections::all;
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), section) - all.begin());
}

} // namespace

// MARK: - Sidebar

VDLPreferencesSidebar::VDLPreferencesSidebar(std::shared_ptr<VDLPreferencesNavigation> navigation)
    : m_navigation(std::move(navigation)) {
    m_subscription = m_navigation->changed.connect([this] { setNeedsDisplay(true); });
}

// Rows are stacked without gaps from top_inset down: styles, at index 2, starts at 10 + 2 × 28 =
// 66 and ends at 94. The width stops at zero in a view narrower than both insets.
plat::Rect VDLPreferencesSidebar::row_rect(VDLPreferencesSection section) const {
    return {kRowInset, top_inset + row_height * double(index_of(section)),
            std::max(0.0, bounds().width() - 2 * kRowInset), row_height};
}

std::optional<VDLPreferencesSection> VDLPreferencesSidebar::section_at(plat::Point point) const {
    for (const VDLPreferencesSection section : VDLPreferencesSections::all) {
        const plat::Rect row = row_rect(section);
        // The top edge belongs to a row and the bottom edge to the next, so y = 38 is editor and
        // not general. Across, the whole view counts, so a click in the margin beside the
        // highlight still chooses the row.
        if (point.y >= row.min_y() && point.y < row.max_y() && point.x >= 0 && point.x < bounds().width())
            return section;
    }
    return std::nullopt;
}

plat::Rect VDLPreferencesSidebar::icon_rect(VDLPreferencesSection section) const {
    const plat::Rect row = row_rect(section);
    return {row.x() + kTitleInset, row.y() + (row_height - icon_size) / 2, icon_size, icon_size};
}

// Runs from the symbol to the inset at the highlight's right end. In a sidebar 190 wide the symbol
// ends at 38, the title starts at 46 and ends at 168, which leaves it 122 points.
plat::Rect VDLPreferencesSidebar::title_rect(VDLPreferencesSection section) const {
    const plat::Rect row = row_rect(section);
    const double x = icon_rect(section).max_x() + kIconGap;
    return {x, row.y() + (row_height - kTitleFontSize * 1.3) / 2,
            std::max(0.0, row.max_x() - kTitleInset - x), kTitleFontSize * 1.3};
}

void VDLPreferencesSidebar::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    context.setFillColor(plat::Color::system(plat::SystemColor::ControlBackground));
    context.fillRect(bounds());
    const plat::Font font = plat::Font::system(kTitleFontSize);
    for (const VDLPreferencesSection section : VDLPreferencesSections::all) {
        const plat::Rect row = row_rect(section);
        const bool chosen = section == m_navigation->section();
        // The symbol of a row that is not chosen has the accent colour, which would vanish on the
        // accent highlight, so the chosen row draws its symbol and title in white.
        if (chosen) {
            context.setFillColor(plat::Color::system(plat::SystemColor::Accent));
            context.fillRect(row);
        }
        VDLPreferencesSymbols::draw(context, VDLPreferencesSections::symbol_name(section), icon_rect(section),
                                    chosen ? plat::Color::white(1)
                                           : plat::Color::system(plat::SystemColor::Accent));
        context.drawString(VDLPreferencesSections::title(section), title_rect(section), font,
                           chosen ? plat::Color::white(1) : plat::Color::system(plat::SystemColor::Label));
    }
}

void VDLPreferencesSidebar::mouseDown(const plat::Event& e) {
    const plat::Point point = convertPoint_fromView(e.locationInWindow(), nullptr);
    // A click outside every row leaves the chosen section chosen.
    if (const auto section = section_at(point))
        m_navigation->set_section(*section);
}

// MARK: - Detail

VDLPreferencesDetail::VDLPreferencesDetail(std::shared_ptr<VDLPreferencesNavigation> navigation)
    : m_navigation(std::move(navigation)), m_model(VDLPreferencesModel::create()) {
    m_subscription = m_navigation->changed.connect([this] { show_section(m_navigation->section()); });
}

// Replaces the pane even if the section is the same. Each enumerator has its own case that assigns
// m_pane, and the lines after the switch use m_pane unchecked, so a new section needs a case here
// as well.
void VDLPreferencesDetail::show_section(VDLPreferencesSection section) {
    if (m_pane)
        m_pane->removeFromSuperview();
    switch (section) {
    case VDLPreferencesSection::general:
        m_pane = VDLGeneralPane::make(m_model);
        break;
    case VDLPreferencesSection::editor:
        m_pane = VDLEditorPane::make(m_model);
        break;
    case VDLPreferencesSection::styles:
        m_pane = VDLStylesPane::make();
        break;
    case VDLPreferencesSection::sidebar:
        m_pane = VDLSidebarPane::make(m_model);
        break;
    case VDLPreferencesSection::sync:
        m_pane = VDLSyncPane::make(VDLCloudSyncControl::shared());
        break;
    case VDLPreferencesSection::support:
        m_pane = VDLSupportPane::make(m_model);
        break;
    case VDLPreferencesSection::advanced:
        m_pane = VDLAdvancedPane::make(m_model);
        break;
    }
    m_pane->setFrame(pane_frame());
    m_pane->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    addSubview(m_pane);
    setNeedsLayout(true);
}

// Takes null to remove the toolbar. The pane moves up or down only at the next layout, which
// computes its frame again.
void VDLPreferencesDetail::set_toolbar(std::shared_ptr<VDLPreferencesToolbar> toolbar) {
    if (m_toolbar)
        m_toolbar->removeFromSuperview();
    m_toolbar = std::move(toolbar);
    if (m_toolbar)
        addSubview(m_toolbar);
    setNeedsLayout(true);
}

// The toolbar's share is capped at the view's height, so in a view 30 points high the pane gets a
// height of 0 and not 30 - 38 = -8.
plat::Rect VDLPreferencesDetail::pane_frame() const {
    const plat::Rect b = bounds();
    const double top = m_toolbar ? std::min(VDLPreferencesToolbar::height, b.height()) : 0;
    return {b.x(), b.y() + top, b.width(), b.height() - top};
}

void VDLPreferencesDetail::layout() {
    // The first pane is made here and not in the constructor, so it shows whichever section is
    // chosen by the time of the first layout.
    if (!m_pane)
        show_section(m_navigation->section());
    if (m_toolbar)
        m_toolbar->setFrame(
            {0, 0, bounds().width(), std::min(VDLPreferencesToolbar::height, bounds().height())});
    m_pane->setFrame(pane_frame());
    plat::View::layout();
}

// MARK: - Split view controller

VDLPreferencesSplitViewController::VDLPreferencesSplitViewController() = default;

VDLPreferencesSplitViewController::~VDLPreferencesSplitViewController() = default;

void VDLPreferencesSplitViewController::viewDidLoad() {
    plat::SplitViewController::viewDidLoad();
    const auto split = splitView();
    split->setDividerStyle(plat::SplitView::DividerStyle::Thin);
    split->setDelegate(std::dynamic_pointer_cast<plat::SplitViewDelegate>(shared()));

    m_sidebar = std::make_shared<VDLPreferencesSidebar>(m_navigation);
    m_detail = std::make_shared<VDLPreferencesDetail>(m_navigation);
    auto sidebar_host = std::make_shared<plat::ViewController>();
    sidebar_host->setView(m_sidebar);
    auto detail_host = std::make_shared<plat::ViewController>();
    detail_host->setView(m_detail);
    // The sidebar has to be added before the detail, since the resizing below takes the split's
    // first subview for the sidebar and its second for the detail.
    addChildViewController(sidebar_host);
    addChildViewController(detail_host);

    // Weak, because the controller owns the navigation whose signal runs this closure; a strong
    // pointer would close a cycle and keep the controller alive.
    const std::weak_ptr<VDLPreferencesSplitViewController> weak =
        std::static_pointer_cast<VDLPreferencesSplitViewController>(shared());
    m_section_observer = m_navigation->changed.connect([weak] {
        if (const auto self = weak.lock())
            self->retitle_window();
    });
}

// Does nothing without a loaded view or a window. A section chosen that early still reaches the
// title, because viewWillAppear calls this again.
void VDLPreferencesSplitViewController::retitle_window() {
    if (!isViewLoaded())
        return;
    if (plat::Window* window = view()->window())
        window->setTitle(VDLPreferencesSections::title(m_navigation->section()));
}

void VDLPreferencesSplitViewController::viewWillAppear() {
    plat::SplitViewController::viewWillAppear();
    retitle_window();
    // Only the first appearance places the divider; later ones keep the width the user has dragged
    // it to.
    if (m_sidebar_width_set)
        return;
    m_sidebar_width_set = true;
    const auto split = splitView();
    split->setPosition(clamped_sidebar_width(*split, sidebar_initial), 0);
}

// The sidebar gives way to the detail's minimum, but its own minimum wins. With a divider of 1
// point, a split 600 wide has room for 179, so a wish for 190 gives 179. At 580 the room is 159,
// yet the result is 170 and the detail gets 409, less than detail_min.
double VDLPreferencesSplitViewController::clamped_sidebar_width(const plat::SplitView& split,
                                                                double width) const {
    const double room = split.bounds().width() - split.dividerThickness() - detail_min;
    return std::clamp(std::min(width, room), sidebar_min, sidebar_max);
}

bool VDLPreferencesSplitViewController::splitView_resizeSubviewsWithOldSize(plat::SplitView& split,
                                                                            plat::Size) {
    if (split.subviews().size() != 2)
        return false;
    const plat::Rect bounds = split.bounds();
    const double d = split.dividerThickness();
    // The present width is the wish, so a resize changes the sidebar only when a limit demands it,
    // and the detail takes up the rest. A sidebar once narrowed does not grow back when the window
    // does.
    const double sidebar = clamped_sidebar_width(split, split.subviews()[0]->frame().width());
    split.subviews()[0]->setFrame({0, 0, sidebar, bounds.height()});
    split.subviews()[1]->setFrame(
        {sidebar + d, 0, std::max(0.0, bounds.width() - sidebar - d), bounds.height()});
    return true;
}

double VDLPreferencesSplitViewController::splitView_constrainMinCoordinate(plat::SplitView&, double proposed,
                                                                           int) {
    return std::max(proposed, sidebar_min);
}

double VDLPreferencesSplitViewController::splitView_constrainMaxCoordinate(plat::SplitView& split,
                                                                           double proposed, int) {
    const double room = split.bounds().width() - split.dividerThickness() - detail_min;
    // The room is raised to sidebar_min first, so that in a narrow split this maximum does not
    // fall below the minimum given above.
    return std::min({proposed, sidebar_max, std::max(room, sidebar_min)});
}

double VDLPreferencesSplitViewController::splitView_constrainSplitPosition(plat::SplitView& split,
                                                                           double proposed, int) {
    return clamped_sidebar_width(split, proposed);
}
