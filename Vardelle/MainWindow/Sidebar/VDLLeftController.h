#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarViewProtocol.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class KLPTextViewProtocol;
class VDLSidebarListLayer;
class VDLSidebarMonitorObserver;
class VDLSidebarView;

namespace plat {
class ListMonitor;
class ManagedObject;
class Menu;
class MenuItem;
class ScrollView;
} // namespace plat

// The main window's sidebar: the labels of the store (Notes, Starred,
// Shared, Recents, Trash, the colours and the tags, with their note counts)
// and the starred notes, kept current through two list monitors; in the
// minimal style one tile for all tags and one for the starred notes. It
// highlights the label of the shared selection and sets it on a click; a
// right click on a tag offers to rename or remove it; notes dragged from the
// note list can be dropped on the rows. Main thread only.
class VDLLeftController : public QVRViewController,
                          public VDLLeftPaneProtocol,
                          public VDLStateProtocol,
                          public VDLSidebarViewProtocol {
public:
    VDLLeftController();
    ~VDLLeftController() override;
    QString class_name() const override { return QStringLiteral("VDLLeftController"); }

    // The entry of the tags menu: the tag, and the notes to tag when the
    // menu was opened for a drop (none when opened by a click).
    struct VDLTagMenuChoice {
        std::shared_ptr<VDLLabel> label;
        std::optional<QList<std::shared_ptr<VDLNote>>> notes;
    };

    // The identifier of the tags tile (it stands for no single record).
    static inline const QString tags_tile_identifier = QStringLiteral("vdl.sidebar.tags_tile");

    // --- VDLLeftPaneProtocol
    QVRViewController& pane_controller() override { return *this; }
    VDLLeftDisplayStyle display_style() const override { return m_display_style; }
    void set_display_style(VDLLeftDisplayStyle style) override;
    void set_top_inset(double inset) override;
    void set_swipe_hooks(VDLSidebarSwipeHooks hooks) override { m_swipe_hooks = std::move(hooks); }

    const std::shared_ptr<plat::ScrollView>& scroll_view() const { return m_scroll_view; }
    const std::shared_ptr<VDLSidebarView>& sidebar_view() const { return m_sidebar_view; }
    VDLSidebarListLayer& list_layer() const;
    double top_inset() const { return m_top_inset; }
    const std::shared_ptr<plat::ListMonitor>& label_monitor() const { return m_label_monitor; }
    const std::shared_ptr<plat::ListMonitor>& starred_monitor() const { return m_starred_monitor; }

    // --- rows, tiles, highlight, style, palette, sizing
    void refresh_palette();
    // The tags of label_monitor, in its order.
    QList<std::shared_ptr<VDLLabel>> tag_labels() const;
    std::shared_ptr<VDLLabel> fetch_star_label();
    void refresh_tiles();
    void reload_label_rows();
    void reload_starred_rows();
    // Puts the rows of `items` in place of one section's rows (reusing rows
    // by identifier), then tiles, highlight and size follow.
    void replace_rows(std::vector<std::shared_ptr<VDLSidebarRowLayer>> VDLSidebarListLayer::*rows,
                      const std::vector<VDLSidebarRowItem>& items);
    void fit_sidebar_view();
    void log_layout(const QString& reason);
    void update_highlight(bool animated);

    static QString row_identifier(const plat::ManagedObject& object);
    static QString label_icon_symbol(int label_typex);
    static VDLSidebarRowItem label_row_item(const VDLLabel& label);
    static VDLSidebarRowItem starred_note_row_item(const VDLNote& note);

    // --- clicks and menus
    void handle_row_click(const VDLSidebarRowItem& item, const plat::Event& event);
    // The menu that pops up under the tags tile; with notes, the menu of a
    // drop on the tile. None when there is no visible tile or no tag.
    std::shared_ptr<plat::Menu> tags_menu(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes);
    void show_tags_menu(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes);
    void tags_menu_chosen(const plat::MenuItem& item);
    std::shared_ptr<plat::Menu> menu_for_item(const VDLSidebarRowItem& item) override;
    void edit_label(const plat::MenuItem& item);
    void remove_label(const plat::MenuItem& item);
    // The Trash row's Empty Trash…: asks, then deletes its notes for good.
    void empty_trash(const plat::MenuItem& item);
    // Adds the label's tag to the notes: typed into the editors that show
    // them, through the store for the others.
    void apply_tag_to_notes(const std::shared_ptr<VDLLabel>& label,
                            const QList<std::shared_ptr<VDLNote>>& notes);
    std::shared_ptr<KLPTextViewProtocol> editor_text_view_for_note(const VDLNote& note) const;

    // --- drops
    QList<std::shared_ptr<VDLNote>> dragged_notes(const QStringList& zguids) const;
    std::optional<VDLSidebarDropAction> drop_action_for(const QStringList& zguids,
                                                        const VDLSidebarRowItem& item) override;
    void perform_drop_action(const VDLSidebarDropAction& action) override;
    void sidebar_swiped(bool show) override;

    // --- QVRViewController
    void load_interface() override;
    void post_load_interface() override;
    void dark_mode_changed() override;
    void viewDidLayout() override;

    void selection_changed(const std::shared_ptr<VDLLabel>& label,
                           const QList<std::shared_ptr<VDLNote>>& notes, bool notes_changed,
                           change_event_type event_type) override;

private:
    std::weak_ptr<VDLLeftController> weak_self();
    void set_row_style(VDLLeftDisplayStyle style);

    VDLLeftDisplayStyle m_display_style = VDLLeftDisplayStyle::extended;
    std::shared_ptr<plat::ScrollView> m_scroll_view;
    std::shared_ptr<VDLSidebarView> m_sidebar_view;
    std::shared_ptr<plat::LayoutConstraint> m_scroll_top;
    std::optional<plat::ObserverToken> m_clip_observer;
    double m_top_inset = 0;
    bool m_logged_first_build = false;
    std::shared_ptr<plat::ListMonitor> m_label_monitor;
    std::shared_ptr<VDLSidebarMonitorObserver> m_label_observer;
    std::shared_ptr<plat::ListMonitor> m_starred_monitor;
    std::shared_ptr<VDLSidebarMonitorObserver> m_starred_observer;
    std::shared_ptr<VDLLabel> m_star_label;
    VDLSidebarSwipeHooks m_swipe_hooks;
};
