/*
 * Builds the main window's content from the panes the installed makers supply, then passes events
 * between those panes, the split layout and the menus. load_interface makes and links the panes,
 * and post_load_interface starts them later, once. Appearing, layout passes and full-screen
 * notifications all end in update_title_bar_inset, which hands a new inset to the panes only when
 * it has changed. The menu handlers are registered in the constructor, before a pane or the layout
 * exists, so they test those members for null when they run.
 */
#include "Vardelle/MainWindow/QVRMainViewController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/MainWindow/VDLFocusRing.h"
#include "Vardelle/MainWindow/VDLNoteRecovery.h"
#include "Vardelle/MainWindow/VDLNoteShare.h"
#include "Vardelle/MainWindow/VDLShareWithPeople.h"
#include "Vardelle/MainWindow/VDLSplitView.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"

#include "Orvane/Core/Utils/KLPLocalization.h"

#include <algorithm>

namespace {

// The names keep their trailing colon: validateMenuItem adds one to the item's action before it
// compares, so a name without it would not match there.
const QString kToggleSidebarVisible = QStringLiteral("toggle_sidebar_visible:");
const QString kToggleSidebarExtended = QStringLiteral("toggle_sidebar_extended:");
const QString kPerformFind = QStringLiteral("performFindPanelAction:");
const QString kShareNotes = QStringLiteral("share_notes:");
const QString kShareWithPeople = QStringLiteral("share_note_with_people:");
// The one tag with which a menu item may open or close the search; toggle_find and
// validateMenuItem must agree on it.
constexpr int kShowFindPanelTag = 1;

// Fills the place of a sidebar or editor container that was not made, so that the split layout
// still gets a view for each of its columns.
std::shared_ptr<plat::View> empty_pane() {
    auto view = std::make_shared<QVRView>();
    return view;
}

// The column of the note list (its header above the list): draws the focus
// ring while the list has the keyboard focus.
class ListColumnView final : public QVRView {
public:
    // Asked at each drawing, so the ring follows the focus without a stored flag; while it is
    // empty no ring is drawn.
    std::function<bool()> list_has_focus;
    void drawOverlay(plat::GraphicsContext& context, const plat::Rect& dirty) override {
        // The base class draws first, so that the ring ends up on top of its overlay.
        QVRView::drawOverlay(context, dirty);
        if (list_has_focus && list_has_focus())
            VDLFocusRing::draw(context, bounds());
    }
};

} // namespace

QVRMainViewController::QVRMainViewController() {
    add_action(kToggleSidebarVisible, [this](plat::UserInterfaceItem*) {
        if (m_split_layout)
            m_split_layout->set_sidebar_enabled(!m_split_layout->sidebar_enabled(), false);
    });
    add_action(kToggleSidebarExtended, [this](plat::UserInterfaceItem*) {
        if (m_split_layout)
            m_split_layout->set_sidebar_extended(!m_split_layout->sidebar_extended());
    });
    // The sender goes along because toggle_find filters menu items by their tag.
    add_action(kPerformFind, [this](plat::UserInterfaceItem* sender) { toggle_find(sender); });
    add_action(kShareNotes, [this](plat::UserInterfaceItem*) { (void)share_notes(); });
    add_action(kShareWithPeople, [this](plat::UserInterfaceItem*) { share_note_with_people(); });
    // The keyboard's way between the panes: sidebar, note list, editor.
    add_action(QStringLiteral("focus_sidebar:"), [this](plat::UserInterfaceItem*) { focus_sidebar(); });
    add_action(QStringLiteral("focus_note_list:"), [this](plat::UserInterfaceItem*) {
        if (m_list)
            m_list->take_keyboard_focus();
    });
    // Escape in the note's text, which the text leaves to its window: back
    // to the note list. Tab and Shift+Tab stay editing keys there: a person
    // typing in a list item who presses them goes on typing into the note.
    add_action(QStringLiteral("cancelOperation:"),
               [this](plat::UserInterfaceItem*) { focus_list_from_editor(); });
}

// Searches the sidebar depth first and tests a view before its children, so an outer view that
// takes the focus wins over the ones inside it. With the sidebar hidden the focus stays where it
// is, rather than going to something the user cannot see.
void QVRMainViewController::focus_sidebar() {
    if (!m_left || !m_split_layout || !m_split_layout->sidebar_shown() || !isViewLoaded())
        return;
    plat::Window* window = view()->window();
    if (!window)
        return;
    // The first view of the sidebar's pane that takes the focus.
    std::function<plat::View*(plat::View&)> focusable = [&](plat::View& v) -> plat::View* {
        // A hidden view rules out its whole subtree, even children that are not marked hidden
        // themselves.
        if (v.isHidden())
            return nullptr;
        if (v.acceptsFirstResponder())
            return &v;
        for (const auto& child : v.subviews())
            if (plat::View* found = focusable(*child))
                return found;
        return nullptr;
    };
    // When nothing in the sidebar takes the focus, the present first responder is kept.
    if (plat::View* target = focusable(*m_left->pane_controller().view()))
        window->makeFirstResponder(target);
}

void QVRMainViewController::focus_list_from_editor() {
    if (!m_list || !isViewLoaded())
        return;
    plat::Window* window = view()->window();
    // Acts only while a text view has the focus; the cancel action arriving from elsewhere leaves
    // the focus alone.
    if (window && dynamic_cast<plat::TextView*>(window->firstResponder()))
        m_list->take_keyboard_focus();
}

// The focus counts as the list's in three cases: the first responder is the pane object, its
// controller, or a view inside the controller's view. The column's focus ring depends on this
// answer.
bool QVRMainViewController::list_has_focus() {
    if (!m_list || !isViewLoaded() || !view()->window())
        return false;
    plat::Responder* responder = view()->window()->firstResponder();
    // The cast gives null when the pane object is no responder. Without the test of responder
    // first, a window with no first responder would compare null with null and count as focused.
    if (responder && responder == dynamic_cast<plat::Responder*>(m_list.get()))
        return true;
    QVRViewController& list = m_list->pane_controller();
    if (responder == &list)
        return true;
    // A null or non-view responder gives null here, and the answer is then false.
    const auto* v = dynamic_cast<const plat::View*>(responder);
    return v && list.isViewLoaded() && v->isDescendantOf(list.view().get());
}

// The notification centre is shared and outlives this controller. The callbacks hold the
// controller weakly, but their entries would stay registered if the tokens were not given back.
QVRMainViewController::~QVRMainViewController() {
    auto& center = plat::NotificationCenter::shared();
    for (const std::uint64_t token : m_full_screen_observers)
        center.remove_observer(token);
}

// MARK: Building the content

void QVRMainViewController::load_interface() {
    // The order of the steps matters: the panes must exist before build_list_column asks the list
    // for its views, and the column must exist before the split layout is created around it.
    const std::shared_ptr<plat::View> root = view();
    m_split_view = std::make_shared<VDLSplitView>(root->bounds());
    m_split_view->prepare_split_view();
    // The split view follows the root view through its autoresizing mask, so the translation into
    // constraints stays on here, unlike for the views inside the list column.
    m_split_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    m_split_view->setTranslatesAutoresizingMaskIntoConstraints(true);
    m_split_view->setWantsLayer(true);
    root->addSubview(m_split_view);
    dark_mode_changed_colors();

    // Read once, here: makers installed after this point do not change this window. A maker that
    // returns null has the same effect as an empty one, since the code below tests the panes and
    // not the makers.
    const QVRMainPaneMakers& makers = QVRMainPaneMakers::installed();
    if (makers.make_sidebar)
        m_left = makers.make_sidebar();
    if (makers.make_note_list)
        m_list = makers.make_note_list();
    if (makers.make_detail_container)
        m_detail = makers.make_detail_container();
    if (m_left)
        addChildViewController(m_left->pane_controller().shared());
    if (m_list)
        addChildViewController(m_list->pane_controller().shared());
    if (m_detail)
        addChildViewController(m_detail->pane_controller().shared());

    // Called even without a note list, because it also creates the empty column that the layout
    // then receives.
    build_list_column();
    const std::shared_ptr<plat::View> sidebar = m_left ? m_left->pane_controller().view() : empty_pane();
    const std::shared_ptr<plat::View> detail = m_detail ? m_detail->pane_controller().view() : empty_pane();
    m_split_layout = VDLSplitLayoutController::create(m_split_view, sidebar, m_list_column, detail);
    m_split_layout->delegate = std::static_pointer_cast<QVRMainViewController>(shared());
    // Gives the sidebar its starting style from the layout's own state; later changes arrive
    // through sidebar_extended_changed.
    apply_display_style(m_split_layout->sidebar_extended());
    if (m_left) {
        // A horizontal swipe on the sidebar shows or hides it as the menu does.
        const std::weak_ptr<VDLSplitLayoutController> layout = m_split_layout;
        // The hooks hold the layout weakly, so the sidebar does not keep it alive. Once the layout
        // is gone, the question answers false and the setter does nothing.
        m_left->set_swipe_hooks({[layout] {
                                     const auto split = layout.lock();
                                     return split && split->sidebar_enabled();
                                 },
                                 [layout](bool enabled) {
                                     if (const auto split = layout.lock())
                                         split->set_sidebar_enabled(enabled, false);
                                 }});
    }

    // The link needs both panes, as each is told about the other. Both setters take weak pointers,
    // so the two do not own each other in a cycle.
    if (m_list && m_detail) {
        m_list->set_detail_roll_controller(m_detail);
        m_detail->set_note_controller(m_list);
    }
    // Last, over everything above: the round feedback button.
    if (makers.install_feedback_button)
        makers.install_feedback_button(*root);
}

// The appearance may change before the split view exists; load_interface sets the colours itself
// once it has made the view.
void QVRMainViewController::dark_mode_changed() {
    if (m_split_view)
        dark_mode_changed_colors();
}

// Expects m_split_view to be set; both callers see to that.
void QVRMainViewController::dark_mode_changed_colors() {
    // The dividers beside the sidebar and the list, a little lighter in the
    // dark appearance.
    m_split_view->set_divider_color(dark_mode ? plat::Color::white(1, 0.14) : plat::Color::white(0, 0.16), 0);
    m_split_view->set_divider_color(dark_mode ? plat::Color::white(1, 0.1) : plat::Color::white(0, 0.1), 1);
}

// Stacks the header over the list: the header is pinned to the column's top and sides, and the
// list fills the rest. Without a header the list starts at the column's top, and without a list
// the column stays empty.
void QVRMainViewController::build_list_column() {
    auto column = std::make_shared<ListColumnView>();
    // Captures the bare pointer because this controller owns the column: a shared pointer stored
    // in the view would make the two keep each other alive.
    column->list_has_focus = [this] { return list_has_focus(); };
    m_list_column = column;
    if (!m_list)
        return;
    const std::shared_ptr<plat::View> header = m_list->header_view();
    const std::shared_ptr<plat::View> list = m_list->pane_controller().view();
    // Turned off so that constraints derived from the autoresizing mask do not conflict with the
    // ones set below.
    list->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_list_column->addSubview(list);
    std::vector<std::shared_ptr<plat::LayoutConstraint>> constraints;
    if (header) {
        header->setTranslatesAutoresizingMaskIntoConstraints(false);
        m_list_column->addSubview(header);
        // Kept in a member because update_title_bar_inset changes its constant later: with an
        // inset of 28 the header grows from 52 to 80 points and the list moves down with it.
        m_list_header_height = header->heightAnchor().constraintEqualToConstant(list_header_height_base);
        constraints = {header->topAnchor().constraintEqualToAnchor(m_list_column->topAnchor()),
                       header->leadingAnchor().constraintEqualToAnchor(m_list_column->leadingAnchor()),
                       header->trailingAnchor().constraintEqualToAnchor(m_list_column->trailingAnchor()),
                       m_list_header_height,
                       list->topAnchor().constraintEqualToAnchor(header->bottomAnchor())};
    } else {
        constraints = {list->topAnchor().constraintEqualToAnchor(m_list_column->topAnchor())};
    }
    constraints.push_back(list->leadingAnchor().constraintEqualToAnchor(m_list_column->leadingAnchor()));
    constraints.push_back(list->trailingAnchor().constraintEqualToAnchor(m_list_column->trailingAnchor()));
    constraints.push_back(list->bottomAnchor().constraintEqualToAnchor(m_list_column->bottomAnchor()));
    // Activated only now, when the list and header are both inside the column: a constraint
    // between views needs a common ancestor.
    for (const auto& constraint : constraints)
        constraint->setActive(true);
}

void QVRMainViewController::apply_display_style(bool extended) {
    if (m_left)
        m_left->set_display_style(extended ? VDLLeftDisplayStyle::extended : VDLLeftDisplayStyle::minimal);
}

// Ignores the flag it is given and goes by the sidebar's actual width. A width exactly equal to
// minimal_sidebar_width still counts as minimal.
void QVRMainViewController::sidebar_extended_changed(bool) {
    if (!m_split_layout)
        return;
    apply_display_style(m_split_layout->sidebar_view->frame().width() >
                        VDLSplitLayoutController::minimal_sidebar_width);
}

// MARK: Appearing, title bar and full screen

void QVRMainViewController::viewWillAppear() {
    QVRViewController::viewWillAppear();
    if (m_split_layout)
        m_split_layout->update_window_min_size(true);
    // Tried at every appearance because it needs the window; once the observers are in place the
    // call returns at once.
    install_full_screen_observers();
    update_title_bar_inset();
}

// A change of the window's size or bars is picked up here. Setting the inset can cause another
// layout pass, and the early return for an unchanged value keeps that from repeating.
void QVRMainViewController::viewDidLayout() {
    QVRViewController::viewDidLayout();
    update_title_bar_inset();
}

void QVRMainViewController::install_full_screen_observers() {
    // The token list doubles as the "already installed" flag. A return for want of a window leaves
    // it empty, so a later appearance tries again.
    if (!m_full_screen_observers.empty())
        return;
    plat::Window* window = view()->window();
    if (!window)
        return;
    // Filtered here rather than by the centre, which would hold the window
    // (and through it this controller) for as long as the observers stay.
    const plat::Window* const observed = window;
    const std::weak_ptr<QVRMainViewController> weak =
        std::static_pointer_cast<QVRMainViewController>(shared());
    const auto observe = [&](const QString& name, std::optional<bool> target) {
        m_full_screen_observers.push_back(plat::NotificationCenter::shared().add_observer(
            name, [weak, target, observed](const plat::Notification& notification) {
                // The stored window pointer is only compared, never followed, so it does no harm
                // if the window goes away first.
                if (notification.object.to_object().get() != observed)
                    return;
                if (const auto self = weak.lock()) {
                    self->m_full_screen_target = target;
                    self->update_title_bar_inset();
                }
            }));
    };
    // The "will" notifications set the target state, so the panes move when the transition begins
    // and not at its end. Entering, for example, sets true and the inset becomes 0 at once; the
    // "did" notification then clears the target, and the window's own isFullScreen decides again.
    observe(plat::WindowWillEnterFullScreenNotification, true);
    observe(plat::WindowWillExitFullScreenNotification, false);
    observe(plat::WindowDidEnterFullScreenNotification, std::nullopt);
    observe(plat::WindowDidExitFullScreenNotification, std::nullopt);
}

void QVRMainViewController::update_title_bar_inset() {
    plat::Window* window = view()->window();
    if (!window)
        return;
    // A transition under way takes precedence over what the window reports about itself.
    const bool full_screen = m_full_screen_target ? *m_full_screen_target : window->isFullScreen();
    double inset = 0;
    if (!full_screen) {
        // The part of the content view that lies under the window's bars.
        // The window manager draws the title bar outside the frame here and
        // the content view starts below the menu bar, so this is 0 unless a
        // platform lets the content run under a bar.
        const std::shared_ptr<plat::View> content = window->contentView();
        const double content_height = content ? content->frame().height() : 0;
        // With a content view 800 points high and a content rectangle of 772, the inset is 28. A
        // negative difference is cut to 0, so -1 can only mean "not measured yet".
        inset = std::max(0.0, content_height - window->contentRectForFrameRect(window->frame()).height());
    }
    // The member starts at -1, so the first measurement gets past this test even when it is 0, and
    // the panes receive an inset at least once.
    if (inset == m_title_bar_inset)
        return;
    if (m_title_bar_inset < 0)
        QVRLogger::app_log().verbose(
            QStringLiteral("main window: panes under the title bar, their contents ") +
            QString::number(inset) + QStringLiteral(" pt below the top"));
    m_title_bar_inset = inset;
    if (m_left)
        m_left->set_top_inset(inset);
    // Null when there is no note list or the list has no header.
    if (m_list_header_height)
        m_list_header_height->setConstant(list_header_height_base + inset);
    if (m_detail) {
        m_detail->set_top_inset(inset);
        if (const std::shared_ptr<QVRDetailPaneProtocol> pane = m_detail->current_detail_pane())
            pane->set_editor_top_inset(inset);
    }
}

// MARK: Start

void QVRMainViewController::post_load_interface() {
    // Later calls must do nothing, or the container would be added to the state's delegates again
    // and the list configured twice. The flag is set before the panes start, so a call made from
    // within their start returns here too.
    if (m_post_loaded)
        return;
    m_post_loaded = true;
    if (m_detail) {
        QVRViewController& container = m_detail->pane_controller();
        // The start hook is optional: a container that does not implement the protocol is passed
        // over.
        if (auto* hooked = dynamic_cast<QVRViewControllerProtocol*>(&container))
            hooked->post_load_interface();
        const std::shared_ptr<VDLState> state = VDLState::shared();
        if (const auto listener = std::dynamic_pointer_cast<VDLStateProtocol>(m_detail); state && listener)
            state->multi_delegate.add(listener);
    }
    if (m_left) {
        if (auto* hooked = dynamic_cast<QVRViewControllerProtocol*>(&m_left->pane_controller()))
            hooked->post_load_interface();
    }
    // The list starts last, because configure_table begins to follow the selection. By then the
    // container is already among the state's delegates and can hear of a change made during that
    // set-up.
    if (m_list) {
        m_list->configure_table();
        QVRLogger::app_log().verbose(
            QStringLiteral("first responder: main post_load_interface -> note list"));
        // The controller itself becomes first responder, not its view, which is why list_has_focus
        // compares with the controller as well.
        if (plat::Window* window = view()->window())
            window->makeFirstResponder(&m_list->pane_controller());
    }
    // Text that an earlier run could not save is offered back once the
    // window and the notes are there.
    plat::MainQueue::shared().async([] { VDLNoteRecovery::offer_copies(); });
}

// MARK: Menu actions

void QVRMainViewController::toggle_find(plat::UserInterfaceItem* sender) {
    // The tag is checked only for menu items. A menu item tagged 2 does nothing, while a call with
    // another kind of sender, or with none, goes on.
    if (sender && dynamic_cast<plat::MenuItem*>(sender) && sender->tag() != kShowFindPanelTag)
        return;
    if (plat::Window* window = view()->window()) {
        // A note's text finds by itself.
        if (dynamic_cast<plat::TextView*>(window->firstResponder()))
            return;
    }
    if (!m_list)
        return;
    // One command does both: it closes the search field when it is open and opens it otherwise.
    if (m_list->search_shown())
        m_list->hide_search(true);
    else
        m_list->show_search(true);
}

// Anchors the share menu near the upper right corner of the editor container. The open document is
// passed along only for a single selected note; with several, document stays null.
std::shared_ptr<VDLNoteShare> QVRMainViewController::share_notes() {
    const std::shared_ptr<VDLState> state = VDLState::shared();
    if (!state)
        return nullptr;
    const QList<std::shared_ptr<VDLNote>> notes = state->my_selected_notes();
    if (notes.isEmpty())
        return nullptr;

    // The open document, when the one selected note is the one in the editor:
    // its unsaved edits are shared too.
    std::shared_ptr<KLPBaseDocumentInfoProtocol> document;
    if (notes.size() == 1 && m_detail) {
        if (const std::shared_ptr<QVRDetailPaneProtocol> pane = m_detail->current_detail_pane()) {
            const std::optional<QString> shown = pane->shown_note_zguid();
            const QString zguid = notes.front()->zguid();
            // An empty zguid is turned into none, the form shown_note_zguid uses, because an
            // optional holding an empty string would not equal none.
            const std::optional<QString> selected =
                zguid.isEmpty() ? std::nullopt : std::optional<QString>(zguid);
            if (shown == selected)
                document = pane->document_controller();
        }
    }

    // Without an editor container the menu is anchored to the main view instead.
    const std::shared_ptr<plat::View> anchor = m_detail ? m_detail->pane_controller().view() : view();
    const plat::Rect bounds = anchor->bounds();
    // The inset is still -1 before the first measurement; taken as it is, it would move the anchor
    // by a point.
    const double inset = std::max(m_title_bar_inset, 0.0);
    const double x = bounds.max_x() - share_anchor_inset;
    const bool flipped = anchor->isFlipped();
    // Both forms put the anchor just below the title bar. For bounds 600 by 400 from the origin
    // and an inset of 28, x is 552 and y is 28 in a flipped view, or 400 - 2 - 28 = 370 in an
    // unflipped one.
    const double y = flipped ? bounds.min_y() + inset : bounds.max_y() - share_anchor_height - inset;
    const plat::Rect rect{x, y, share_anchor_width, share_anchor_height};
    // The edge changes with the orientation too: max_y in a flipped view and min_y in an unflipped
    // one are both the lower edge of the anchor.
    const std::shared_ptr<VDLNoteShare> share = VDLNoteShare::make(
        document, notes, anchor, rect, flipped ? VDLPickerEdge::max_y : VDLPickerEdge::min_y);
    share->show_format_menu(rect.origin);
    return share;
}

void QVRMainViewController::share_note_with_people() {
    const std::shared_ptr<VDLState> state = VDLState::shared();
    const QList<std::shared_ptr<VDLNote>> notes =
        state ? state->my_selected_notes() : QList<std::shared_ptr<VDLNote>>();
    const VDLShareWithPeople& sharing = VDLShareWithPeople::installed();
    // A missing state gives an empty selection and ends here as well, as does a sharing service
    // without a share_note function.
    if (notes.size() != 1 || !sharing.share_note) {
        QVRLogger::app_log().info(QStringLiteral("share with people: select one note"));
        return;
    }
    sharing.share_note(notes.front());
}

// Besides answering whether the item is enabled, this sets its title or check mark, so the order
// of the steps counts: the sharing title is set before the first return.
bool QVRMainViewController::validateMenuItem(plat::MenuItem& item) {
    const QString action = item.action() + u':';
    const VDLShareWithPeople& sharing = VDLShareWithPeople::installed();
    std::shared_ptr<VDLNote> one_note;
    if (action == kShareWithPeople) {
        // Set first: the title follows the selection even while disabled.
        const std::shared_ptr<VDLState> chosen = VDLState::shared();
        const QList<std::shared_ptr<VDLNote>> notes =
            chosen ? chosen->my_selected_notes() : QList<std::shared_ptr<VDLNote>>();
        if (notes.size() == 1)
            one_note = notes.front();
        // Without an is_note_shared function, or without exactly one selected note, the item keeps
        // the title for a note not yet shared.
        const bool shared = one_note && sharing.is_note_shared && sharing.is_note_shared(*one_note);
        item.setTitle(shared ? KLPLocalizedString(QStringLiteral("Manage Shared Note…"))
                             : KLPLocalizedString(QStringLiteral("Share with People…")));
    }
    // Until load_interface has made the layout, items are disabled, including those the base class
    // would answer for.
    if (!m_split_layout)
        return false;
    const std::shared_ptr<VDLState> state = VDLState::shared();
    const qsizetype selected = state ? state->my_selected_notes().size() : 0;
    // Matches the tag test in toggle_find, so an enabled item is one that the handler accepts.
    if (action == kPerformFind)
        return item.tag() == kShowFindPanelTag;
    if (action == kShareNotes)
        return selected > 0;
    // The tests run from left to right, so can_share_note is asked only when there is a note and a
    // function to share it.
    if (action == kShareWithPeople)
        return one_note && sharing.share_note && sharing.can_share_note && sharing.can_share_note(*one_note);
    if (action == kToggleSidebarVisible) {
        const bool shown = m_split_layout->sidebar_shown();
        item.setState(shown ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
        // Disabled while the sidebar's animation runs, so the menu cannot start another change in
        // the middle of it. The check mark is set either way.
        return !m_split_layout->timer_animation_running();
    }
    if (action == kToggleSidebarExtended) {
        // A hidden sidebar shows as not extended, whatever the layout remembers, and the item is
        // then disabled.
        const bool on = m_split_layout->sidebar_shown() && m_split_layout->sidebar_extended();
        item.setState(on ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
        return m_split_layout->sidebar_shown() && !m_split_layout->timer_animation_running();
    }
    return QVRViewController::validateMenuItem(item);
}

// Returns a reference so that the application can assign the function, even before a main window
// exists.
std::function<bool()>& QVRMainViewController::closing_last_window_allowed() {
    static std::function<bool()> allowed;
    return allowed;
}

// The question is asked only for the last visible window. With another one open, or with no
// function set, the window closes without it; hidden windows do not count. An answer of false
// keeps the window open.
bool QVRMainViewController::windowShouldClose(plat::Window& window) {
    const auto& allowed = closing_last_window_allowed();
    if (!allowed)
        return true;
    for (const auto& other : plat::Application::shared().windows())
        if (other.get() != &window && other->isVisible())
            return true;
    return allowed();
}
