#pragma once

#include "Platform/UI/SplitView.h"
#include "Platform/UI/SplitViewController.h"
#include "Vardelle/Preferences/VDLChangeSignal.h"
#include "Vardelle/Preferences/VDLPreferencesSection.h"

#include <memory>
#include <optional>

class VDLPreferencesModel;
class VDLPreferencesForm;
class VDLPreferencesToolbar;

// The preferences window's sidebar: one row per section, in their order,
// with the chosen one highlighted. A click on a row chooses its section; a
// click below the last row changes nothing.
class VDLPreferencesSidebar final : public plat::View {
public:
    static constexpr double row_height = 28;
    static constexpr double top_inset = 10;
    static constexpr double icon_size = 16;

    explicit VDLPreferencesSidebar(std::shared_ptr<VDLPreferencesNavigation> navigation);
    QString class_name() const override { return QStringLiteral("VDLPreferencesSidebar"); }

    // The row's rectangle in the view; the rows follow VDLPreferencesSections::all.
    plat::Rect row_rect(VDLPreferencesSection section) const;
    // The section of the row at a point of the view; none between or below rows.
    std::optional<VDLPreferencesSection> section_at(plat::Point point) const;
    // Where the row shows its section's symbol, and where its title.
    plat::Rect icon_rect(VDLPreferencesSection section) const;
    plat::Rect title_rect(VDLPreferencesSection section) const;

    bool isOpaque() const override { return true; }
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void mouseDown(const plat::Event& e) override;
    bool acceptsFirstMouse(const plat::Event*) const override { return true; }

private:
    std::shared_ptr<VDLPreferencesNavigation> m_navigation;
    VDLChangeSignal::Subscription m_subscription;
};

// Shows the pane of the chosen section, made anew whenever the section
// changes. Owns the window's one preferences model, made with the detail and
// handed to every pane that edits its values; the Sync pane gets the sync
// engine's status instead.
class VDLPreferencesDetail final : public plat::View {
public:
    explicit VDLPreferencesDetail(std::shared_ptr<VDLPreferencesNavigation> navigation);
    QString class_name() const override { return QStringLiteral("VDLPreferencesDetail"); }

    const std::shared_ptr<VDLPreferencesModel>& model() const { return m_model; }
    const std::shared_ptr<VDLPreferencesForm>& pane() const { return m_pane; }
    // The window's toolbar, across the top of the detail; the pane below it.
    const std::shared_ptr<VDLPreferencesToolbar>& toolbar() const { return m_toolbar; }
    void set_toolbar(std::shared_ptr<VDLPreferencesToolbar> toolbar);

    void layout() override;

private:
    void show_section(VDLPreferencesSection section);
    plat::Rect pane_frame() const;

    std::shared_ptr<VDLPreferencesNavigation> m_navigation;
    std::shared_ptr<VDLPreferencesToolbar> m_toolbar;
    std::shared_ptr<VDLPreferencesModel> m_model;
    std::shared_ptr<VDLPreferencesForm> m_pane;
    VDLChangeSignal::Subscription m_subscription;
};

// The content of the preferences window: the sidebar (170 to 240 points
// wide, never collapsed, its divider put at 190 points the first time the
// window appears) beside the detail (at least 420 points). The window's
// title follows the chosen section.
class VDLPreferencesSplitViewController final : public plat::SplitViewController,
                                                public plat::SplitViewDelegate {
public:
    static constexpr double sidebar_min = 170;
    static constexpr double sidebar_max = 240;
    static constexpr double sidebar_initial = 190;
    static constexpr double detail_min = 420;

    VDLPreferencesSplitViewController();
    ~VDLPreferencesSplitViewController() override;
    QString class_name() const override { return QStringLiteral("VDLPreferencesSplitViewController"); }

    const std::shared_ptr<VDLPreferencesNavigation>& navigation() const { return m_navigation; }
    const std::shared_ptr<VDLPreferencesSidebar>& sidebar() const { return m_sidebar; }
    const std::shared_ptr<VDLPreferencesDetail>& detail() const { return m_detail; }
    bool sidebar_width_set() const { return m_sidebar_width_set; }

    void viewDidLoad() override;
    void viewWillAppear() override;

    // plat::SplitViewDelegate: the sidebar keeps its width when the window
    // is resized; both panes stay within their limits.
    bool splitView_resizeSubviewsWithOldSize(plat::SplitView& split, plat::Size old_size) override;
    double splitView_constrainMinCoordinate(plat::SplitView& split, double proposed, int index) override;
    double splitView_constrainMaxCoordinate(plat::SplitView& split, double proposed, int index) override;
    double splitView_constrainSplitPosition(plat::SplitView& split, double proposed, int index) override;

private:
    void retitle_window();
    double clamped_sidebar_width(const plat::SplitView& split, double width) const;

    std::shared_ptr<VDLPreferencesNavigation> m_navigation = std::make_shared<VDLPreferencesNavigation>();
    VDLChangeSignal::Subscription m_section_observer;
    bool m_sidebar_width_set = false;
    std::shared_ptr<VDLPreferencesSidebar> m_sidebar;
    std::shared_ptr<VDLPreferencesDetail> m_detail;
};
