#pragma once

#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Platform/Text/Color.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Editor/VDLNoteFindBarView.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class KLPButtonsViewController;
class KLPContentViewController;
class KLPDocument;

namespace plat {
class Button;
class ViewController;
class LayoutConstraint;
class TextView;
class View;
} // namespace plat

// The detached pane that keeps a note's "Keep on Top" pin.
class KLPMainViewControllerPinnedProtocol {
public:
    virtual ~KLPMainViewControllerPinnedProtocol() = default;
    // `state`: the pin button's state, 1 on, 0 off.
    virtual void detached_noted_pinned(int state) = 0;
};

// The root controller of one open note: the editor, the column of action
// buttons beside it, the find bar laid over the top of the editor on
// request, and — in a note's own window — the bar with the "Keep on Top"
// pin. The note's document makes it; the pane that shows the note embeds it
// and sets the top inset. Main thread only; made with std::make_shared.
class KLPMainViewController : public KLPDocViewController,
                              public KLPMainViewControllerProtocol,
                              public VDLNoteFindBarViewProtocol {
public:
    static constexpr double detached_bar_height = 30;
    static constexpr double buttons_width = 30;
    static constexpr double buttons_right_margin = 15;
    static constexpr double find_bar_animation_seconds = 0.2;

    KLPMainViewController();
    ~KLPMainViewController() override;
    QString class_name() const override { return QStringLiteral("KLPMainViewController"); }

    void loadView() override;
    void load_controller_interface() override;
    void viewWillLayout() override;
    void viewDidLayout() override;
    void viewDidChangeEffectiveAppearance() override;

    // The top inset the hosting pane leaves above the editor (0 until set).
    double main_top_inset() const { return m_main_top_inset; }
    void setMain_top_inset(double inset);

    // KLPMainViewControllerProtocol
    void main_close() override {}
    // This view lists no headings.
    std::shared_ptr<KLPOutlineViewControllerProtocol> main_outline_view_controller() const override {
        return nullptr;
    }
    std::shared_ptr<KLPContentViewControllerProtocol> main_content_view_controller() const override;
    std::shared_ptr<KLPTagViewControllerProtocol> main_tag_view_controller() const override {
        return m_my_tag_table_view_controller.lock();
    }
    void main_outline_toggle(plat::UserInterfaceItem*) override {}

    const std::shared_ptr<KLPContentViewController>& my_content_view_controller() const {
        return m_my_content_view_controller;
    }
    const std::shared_ptr<KLPButtonsViewController>& my_buttons_view_controller() const {
        return m_my_buttons_view_controller;
    }
    // The find bar when it was made; find_bar() makes it.
    const std::shared_ptr<VDLNoteFindBarView>& my_find_bar() const { return m_my_find_bar; }
    std::shared_ptr<VDLNoteFindBarView> find_bar();

    // The "Keep on Top" pin: none unless the note has a window of its own.
    const std::shared_ptr<plat::Button>& pinned_btn() const { return m_pinned_btn; }
    // Sets the pin's state (0 off, 1 on) without telling the delegate.
    void assign_pinned(int state);
    void act_pin(plat::UserInterfaceItem* sender);
    void setMy_detached_main_delegatex(const std::weak_ptr<KLPMainViewControllerPinnedProtocol>& delegate) {
        m_my_detached_main_delegatex = delegate;
    }
    void setMy_tag_table_view_controller(const std::weak_ptr<KLPTagViewControllerProtocol>& controller) {
        m_my_tag_table_view_controller = controller;
    }

    // The visible subviews that float over the editor's text.
    std::vector<std::shared_ptr<plat::View>> main_overlay_views() const;
    // The system's find actions (FindAction numbering); false for those the
    // find bar has no part in.
    bool main_perform_find_action(int action);
    void performFindPanelAction(plat::UserInterfaceItem* sender);
    // Shows the bar and starts a search; a text replaces the search text.
    void main_show_find_bar(const std::optional<QString>& text);
    void main_hide_find_bar();
    void find_bar_did_close(VDLNoteFindBarView& bar) override;
    // The selection of the editor when it is 1 to 200 characters of one line.
    std::optional<QString> main_selected_search_text() const;
    std::shared_ptr<plat::TextView> main_ns_text_view() const;

    // The lock cover: laid over the whole view (editor, buttons, find bar)
    // until removed. Meanwhile the editor is read-only and unselectable, the
    // find bar is closed, and the commands that would show, copy or send the
    // note's text (find, copy, export, import, print, publishing) are
    // disabled here, before they reach the note's other controllers.
    void main_show_cover(const std::shared_ptr<plat::ViewController>& cover);
    void main_remove_cover(const std::shared_ptr<plat::ViewController>& cover);
    bool main_is_covered() const { return !m_cover.expired(); }
    // Puts the keyboard focus where typing belongs: the cover's password
    // field while the note is covered, else the editor's text. Panes that
    // show the note call this rather than focusing the text view.
    void main_focus_for_typing();
    // Whether a cover disables `action` (a name with or without its colon).
    static bool is_blocked_while_covered(const QString& action);
    bool respondsToAction(const QString& action) const override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;

    std::shared_ptr<KLPDocument> klp_doc() const;
    bool is_detached() const;
    void update_background_color();
    plat::Color background_color() const;

    // Layout state, read by the pane and by tests.
    double content_base_top() const { return m_content_base_top; }
    double buttons_base_top() const { return m_buttons_base_top; }
    const std::shared_ptr<plat::LayoutConstraint>& content_top_constraint() const {
        return m_content_top_constraint;
    }
    const std::shared_ptr<plat::LayoutConstraint>& buttons_top_constraint() const {
        return m_buttons_top_constraint;
    }
    const std::shared_ptr<plat::LayoutConstraint>& find_bar_top_constraint() const {
        return m_find_bar_top_constraint;
    }

private:
    void build_detached_bar();
    void set_top_constants(double extra);

    std::shared_ptr<plat::Button> m_pinned_btn;
    std::shared_ptr<KLPContentViewController> m_my_content_view_controller;
    std::shared_ptr<KLPButtonsViewController> m_my_buttons_view_controller;
    std::shared_ptr<VDLNoteFindBarView> m_my_find_bar;
    std::shared_ptr<plat::LayoutConstraint> m_content_top_constraint;
    std::shared_ptr<plat::LayoutConstraint> m_buttons_top_constraint;
    std::shared_ptr<plat::LayoutConstraint> m_find_bar_top_constraint;
    std::shared_ptr<plat::LayoutConstraint> m_find_bar_height_constraint;
    double m_content_base_top = 0;
    double m_buttons_base_top = 0;
    std::weak_ptr<KLPMainViewControllerPinnedProtocol> m_my_detached_main_delegatex;
    std::weak_ptr<KLPTagViewControllerProtocol> m_my_tag_table_view_controller;
    double m_main_top_inset = 0;
    plat::Color m_background;
    std::weak_ptr<plat::ViewController> m_cover;
};
