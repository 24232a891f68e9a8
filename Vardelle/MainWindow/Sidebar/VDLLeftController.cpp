/*
 * Fills the sidebar with label rows, starred-note rows and two tiles, and keeps them in step with
 * the store, the selection and the size of the scroll view. load_interface sets up the views and
 * their callbacks; post_load_interface starts two list monitors and subscribes to VDLState. A
 * store change turns the monitored objects into row items, which replace_rows puts into the list
 * layer before it renews the tiles, the highlight and the document height. A selection change
 * leaves the rows alone and goes to refresh_tiles and update_highlight.
 */
#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Layers/TimingFunction.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarPalette.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ColorUtilities.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"

#include <chrono>
#include <cmath>

// Observes one list monitor: after each applied change and each refetch it
// runs `changed`.
class VDLSidebarMonitorObserver : public plat::ListObserver {
public:
    // May be empty, in which case both notifications do nothing.
    std::function<void()> changed;
    void list_did_change(plat::ListMonitor&) override {
        if (changed)
            changed();
    }
    void list_did_refetch(plat::ListMonitor&) override {
        if (changed)
            changed();
    }
};

namespace {

// The sidebar view starts at this size and keeps it until fit_sidebar_view has a clip view to
// measure.
constexpr double kInitialWidth = 216;
constexpr double kInitialHeight = 400;
constexpr int kStarredTitleLength = 50;

// Fifteen significant digits without trailing zeros: 216.0 becomes "216", and 0.1 + 0.2 becomes
// "0.3".
QString number_text(double value) {
    return QString::number(value, 'g', 15);
}

QString rect_text(const plat::Rect& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number_text(r.x()), number_text(r.y()), number_text(r.width()), number_text(r.height()));
}

QString style_name(VDLLeftDisplayStyle style) {
    switch (style) {
    case VDLLeftDisplayStyle::extended:
        return QStringLiteral("extended");
    case VDLLeftDisplayStyle::minimal:
        return QStringLiteral("minimal");
    }
    return {};
}

// A row can show its picture as icon contents or as a coloured dot; a dot layer with a clear
// background does not count.
bool row_has_contents(const VDLSidebarRowLayer& row) {
    return row.icon_layer->has_contents || row.dot_layer->ca_layer()->backgroundColor().alpha() > 0;
}

// Both the same record (the main context holds one object per record).
bool same_record(const std::shared_ptr<plat::ManagedObject>& a,
                 const std::shared_ptr<plat::ManagedObject>& b) {
    // Null matches nothing, not even another null, so callers can pass an absent selection as it
    // is.
    return a && b && a->object_id() == b->object_id();
}

// Keeps the monitor's order and skips objects that are not of the class `labels` asks for. A null
// monitor, as when there is no store, gives an empty list.
std::vector<VDLSidebarRowItem> items_of(const std::shared_ptr<plat::ListMonitor>& monitor, bool labels) {
    std::vector<VDLSidebarRowItem> items;
    if (!monitor)
        return items;
    for (const auto& object : monitor->objects()) {
        if (labels) {
            if (const auto label = std::dynamic_pointer_cast<VDLLabel>(object))
                items.push_back(VDLLeftController::label_row_item(*label));
        } else if (const auto note = std::dynamic_pointer_cast<VDLNote>(object)) {
            items.push_back(VDLLeftController::starred_note_row_item(*note));
        }
    }
    return items;
}

} // namespace

VDLLeftController::VDLLeftController()
    : m_scroll_view(std::make_shared<plat::ScrollView>()),
      m_sidebar_view(std::make_shared<VDLSidebarView>(plat::Rect{0, 0, kInitialWidth, kInitialHeight})) {
    // Menu entries send these to the controller; the handlers live as long
    // as the controller does.
    const auto menu_action = [this](const char* name,
                                    void (VDLLeftController::*handler)(const plat::MenuItem&)) {
        add_action(QString::fromLatin1(name), [this, handler](plat::UserInterfaceItem* sender) {
            // The cast gives null for a missing sender or one that is not a menu item, and the
            // handler is then not called.
            if (const auto* item = dynamic_cast<plat::MenuItem*>(sender))
                (this->*handler)(*item);
        });
    };
    menu_action("tags_menu_chosen:", &VDLLeftController::tags_menu_chosen);
    menu_action("edit_label:", &VDLLeftController::edit_label);
    menu_action("remove_label:", &VDLLeftController::remove_label);
    menu_action("empty_trash:", &VDLLeftController::empty_trash);
}

VDLLeftController::~VDLLeftController() {
    // The token is empty when load_interface has not run. The notification centre is shared and
    // outlives the controller, so the observer has to be taken out here.
    if (m_clip_observer)
        plat::NotificationCenter::shared().remove_observer(*m_clip_observer);
}

std::weak_ptr<VDLLeftController> VDLLeftController::weak_self() {
    // Needs a controller already owned by a shared_ptr, so it cannot serve in the constructor; the
    // menu handlers there capture `this` instead.
    return std::static_pointer_cast<VDLLeftController>(shared_from_this());
}

VDLSidebarListLayer& VDLLeftController::list_layer() const {
    return *m_sidebar_view->list_layer();
}

// MARK: View set-up

void VDLLeftController::load_interface() {
    const auto root = view();
    // The constraints below place the scroll view; constraints made from its autoresizing mask
    // would conflict with them.
    m_scroll_view->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_scroll_view->setHasVerticalScroller(true);
    m_scroll_view->setHasHorizontalScroller(false);
    m_scroll_view->setAutohidesScrollers(true);

    // The document view is sized through its frame and not by constraints: fit_sidebar_view sets
    // its width and height.
    m_sidebar_view->setAutoresizingMask(plat::ViewWidthSizable);
    m_sidebar_view->setFrame({0, 0, kInitialWidth, kInitialHeight});
    m_scroll_view->setDocumentView(m_sidebar_view);
    root->addSubview(m_scroll_view);

    // Kept in a member because set_top_inset changes its constant later. An inset set before this
    // point has been stored in m_top_inset and is used here.
    m_scroll_top = m_scroll_view->topAnchor().constraintEqualToAnchor(root->topAnchor(), m_top_inset);
    plat::LayoutConstraint::activateConstraints(
        {m_scroll_top, m_scroll_view->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()),
         m_scroll_view->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor()),
         m_scroll_view->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor())});

    const std::shared_ptr<plat::ClipView> clip = m_scroll_view->sharedContentView();
    // The observer below depends on these notifications to refit the document when the clip view
    // scrolls or changes size.
    clip->setPostsBoundsChangedNotifications(true);
    const auto weak = weak_self();
    // The clip view given as the last argument limits the observer to this scroll view; bounds
    // changes of other views do not reach it.
    m_clip_observer = plat::NotificationCenter::shared().add_observer(
        plat::ViewBoundsDidChangeNotification,
        [weak](const plat::Notification&) {
            if (const auto controller = weak.lock())
                controller->fit_sidebar_view();
        },
        plat::Value(std::static_pointer_cast<plat::Object>(clip)));

    m_sidebar_view->delegate = std::static_pointer_cast<VDLSidebarViewProtocol>(weak.lock());
    // Brings the list layer to a style that may have been chosen before the view was loaded.
    set_row_style(m_display_style);
    // Content that grows or shrinks changes the height the document needs. The weak pointer
    // matters because the list layer belongs to a view this controller owns.
    list_layer().height_changed = [weak] {
        if (const auto controller = weak.lock())
            controller->fit_sidebar_view();
    };
    list_layer().row_clicked = [weak](const VDLSidebarRowItem& item, const plat::Event& event) {
        if (const auto controller = weak.lock())
            controller->handle_row_click(item, event);
    };
    refresh_palette();
}

void VDLLeftController::set_top_inset(double inset) {
    m_top_inset = inset;
    // Before the view is loaded there is no constraint yet, and storing the value is enough.
    if (m_scroll_top)
        m_scroll_top->setConstant(inset);
}

// MARK: Monitors

void VDLLeftController::post_load_interface() {
    QVRViewController::post_load_interface();
    // Asks for the view before rows are built, because replace_rows fits the document only when
    // the view is loaded.
    view();
    const auto stack = plat::DataStack::default_stack();
    const auto weak = weak_self();
    // Without a store both monitors stay null; the reloads below then produce empty lists, and the
    // rest of the set-up still runs.
    if (stack) {
        m_label_monitor = stack->monitor_list(VDLLabelUtility::sidebar_labels_query());
        m_label_observer = std::make_shared<VDLSidebarMonitorObserver>();
        // The callback is set before the observer is added, so a change cannot reach an observer
        // with nothing to run.
        m_label_observer->changed = [weak] {
            if (const auto controller = weak.lock())
                controller->reload_label_rows();
        };
        m_label_monitor->add_observer(m_label_observer);

        // Both conditions must hold, so a starred note leaves the list when it goes to the trash.
        // The newest date comes first.
        plat::FetchRequest starred(QStringLiteral("VDLNote"),
                                   plat::Key(QStringLiteral("is_trash")) == 0 &&
                                       plat::Key(QStringLiteral("is_star")) == 1,
                                   {plat::SortDescriptor::desc(QStringLiteral("date"))});
        m_starred_monitor = stack->monitor_list(starred);
        m_starred_observer = std::make_shared<VDLSidebarMonitorObserver>();
        m_starred_observer->changed = [weak] {
            if (const auto controller = weak.lock())
                controller->reload_starred_rows();
        };
        m_starred_monitor->add_observer(m_starred_observer);
    }
    // The first rows are built directly; the observers take care of later changes and refetches.
    reload_label_rows();
    reload_starred_rows();
    // Subscribed after the first build, so a selection change finds the rows in place.
    if (const auto state = VDLState::shared())
        state->multi_delegate.add(std::static_pointer_cast<VDLStateProtocol>(weak.lock()));
    // The flag keeps this entry to one per controller, even if the method runs again.
    if (!m_logged_first_build) {
        m_logged_first_build = true;
        QVRLogger::app_log().verbose(QStringLiteral("left pane built: labels=%1 starred=%2")
                                         .arg(list_layer().label_rows.size())
                                         .arg(list_layer().starred_rows.size()));
    }
}

// MARK: Rows

QString VDLLeftController::row_identifier(const plat::ManagedObject& object) {
    // Takes the record's own zguid when there is one, otherwise its store URI. Rows and
    // update_highlight both get their identifiers here; if the two sides differed, a selected row
    // would not be found.
    if (const auto* base = dynamic_cast<const VDLBase*>(&object); base && !base->zguid().isEmpty())
        return base->zguid();
    return object.uri_representation();
}

QString VDLLeftController::label_icon_symbol(int label_typex) {
    // Works on the plain integer of the record, so a value outside the known types is possible and
    // gets the folder symbol. The filled circle is seen when a color label yields no dot colour.
    switch (label_typex) {
    case int(label_type::generic):
        return QStringLiteral("number");
    case int(label_type::color):
        return QStringLiteral("circle.fill");
    case int(label_type::trash):
        return QStringLiteral("trash");
    case int(label_type::recents):
        return QStringLiteral("clock");
    case int(label_type::shared):
        return QStringLiteral("person.2");
    case int(label_type::star):
        return QStringLiteral("star");
    case int(label_type::all):
        return QStringLiteral("note.text");
    default:
        return QStringLiteral("folder");
    }
}

VDLSidebarRowItem VDLLeftController::label_row_item(const VDLLabel& label) {
    VDLSidebarRowItem item;
    item.identifier = row_identifier(label);
    // The item shares ownership of the record, so the label must be owned by a shared_ptr. The
    // cast drops const because the item holds a changeable object.
    item.object =
        std::const_pointer_cast<VDLLabel>(std::static_pointer_cast<const VDLLabel>(label.shared_from_this()));
    const QString name = label.name();
    item.title = plat::capitalized(name.isEmpty() ? KLPLocalizedString(QStringLiteral("Unknown")) : name);
    // A count of 3 gives "3"; zero gives an empty text instead of "0".
    item.counter = label.note_count() > 0 ? QString::number(label.note_count()) : QString();
    std::optional<plat::Color> dot;
    // A dot needs a label of type color, an object of class VDLColor and a colour text that can be
    // read. If one of these is missing, the symbol is used.
    if (label.label_typex() == int(label_type::color))
        if (const auto* color = dynamic_cast<const VDLColor*>(&label))
            dot = color_from_components_text(color->color());
    item.icon = dot ? VDLSidebarRowIcon::make_dot(*dot)
                    : VDLSidebarRowIcon::make_symbol(label_icon_symbol(label.label_typex()));
    // A generic label is a tag; the other types share the kind `label`.
    item.kind =
        label.label_typex() == int(label_type::generic) ? VDLSidebarRowKind::tag : VDLSidebarRowKind::label;
    return item;
}

VDLSidebarRowItem VDLLeftController::starred_note_row_item(const VDLNote& note) {
    VDLSidebarRowItem item;
    item.identifier = row_identifier(note);
    item.object =
        std::const_pointer_cast<VDLNote>(std::static_pointer_cast<const VDLNote>(note.shared_from_this()));
    const QString title = note.title();
    // An empty title is replaced by a fixed text, and a title of 80 characters shows its first 50.
    item.title = title.isEmpty() ? KLPLocalizedString(QStringLiteral("This note has no title"))
                                 : title.left(kStarredTitleLength);
    item.icon = VDLSidebarRowIcon::make_tinted_symbol(QStringLiteral("star.fill"),
                                                      VDLSidebarThemeColors::current(false).accent);
    item.kind = VDLSidebarRowKind::starred_note;
    return item;
}

void VDLLeftController::reload_label_rows() {
    replace_rows(&VDLSidebarListLayer::label_rows, items_of(m_label_monitor, true));
}

void VDLLeftController::reload_starred_rows() {
    replace_rows(&VDLSidebarListLayer::starred_rows, items_of(m_starred_monitor, false));
}

// Serves both lists: the pointer to member picks which vector of the list layer is replaced. The
// tiles, the highlight and the height follow in that order, as each builds on what was set before.
void VDLLeftController::replace_rows(
    std::vector<std::shared_ptr<VDLSidebarRowLayer>> VDLSidebarListLayer::*rows,
    const std::vector<VDLSidebarRowItem>& items) {
    {
        // Lives to the end of the inner block, so it covers the row changes; update_highlight
        // opens a transaction of its own afterwards.
        VDLSidebarImmediateChanges changes;
        auto& list = list_layer();
        // The old rows go in along with the new items, and the result takes their place in the
        // same vector.
        list.*rows = list.reconcile_rows(list.*rows, items);
        list.apply_selection();
        list.layout_sublayers();
    }
    refresh_tiles();
    // Not animated: the rows have changed here, not the user's selection.
    update_highlight(false);
    if (isViewLoaded())
        fit_sidebar_view();
}

// MARK: Tiles

QList<std::shared_ptr<VDLLabel>> VDLLeftController::tag_labels() const {
    // Tags keep the order of the monitor, which matters to refresh_tiles: it uses the first one
    // when no tag is selected.
    QList<std::shared_ptr<VDLLabel>> tags;
    if (!m_label_monitor)
        return tags;
    for (const auto& object : m_label_monitor->objects())
        if (const auto label = std::dynamic_pointer_cast<VDLLabel>(object);
            label && label->label_typex() == int(label_type::generic))
            tags << label;
    return tags;
}

std::shared_ptr<VDLLabel> VDLLeftController::fetch_star_label() {
    // The cached label serves as long as it has a context and is not deleted; after that it is
    // fetched again.
    if (m_star_label && m_star_label->has_context() && !m_star_label->isDeleted())
        return m_star_label;
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return m_star_label;
    auto found = stack->main_context().fetch_one(plat::FetchRequest(
        QStringLiteral("VDLLabel"), plat::Key(QStringLiteral("label_typex")) == int(label_type::star)));
    if (!found) {
        QVRLogger::app_log().error(QStringLiteral("star label ") + found.error().description);
        return m_star_label;
    }
    // When the store has no star label this caches null, so the next call looks again.
    m_star_label = std::dynamic_pointer_cast<VDLLabel>(found.value());
    return m_star_label;
}

void VDLLeftController::refresh_tiles() {
    const auto state = VDLState::shared();
    const auto selected = state ? state->my_selected_label() : nullptr;

    std::optional<VDLSidebarRowItem> tags_item;
    const auto tags = tag_labels();
    // Without tags there is no tags tile.
    if (!tags.isEmpty()) {
        VDLSidebarRowItem item;
        std::shared_ptr<VDLLabel> shown;
        // The selected tag is looked up among the monitored ones, so a selected label of another
        // type leaves `shown` null. With the tags work and home, selecting home gives the title
        // "Home"; selecting the trash gives "Tags" with work as the object.
        for (const auto& tag : tags)
            if (same_record(tag, selected))
                shown = tag;
        if (shown) {
            item.object = shown;
            item.title = plat::capitalized(shown->name());
        } else {
            item.object = tags.first();
            item.title = KLPLocalizedString(QStringLiteral("Tags"));
        }
        // A fixed identifier, so the tile stays the same item while the tag it shows changes, and
        // is not mistaken for that tag's own row.
        item.identifier = tags_tile_identifier;
        item.icon = VDLSidebarRowIcon::make_symbol(QStringLiteral("number"));
        item.kind = VDLSidebarRowKind::tags_tile;
        tags_item = item;
    }

    std::optional<VDLSidebarRowItem> starred_item;
    if (const auto star = fetch_star_label()) {
        const bool has_starred = m_starred_monitor && m_starred_monitor->count() > 0;
        // The tile also stays while the star label is selected, so that removing the last star
        // does not take away the tile of the list being viewed.
        if (has_starred || same_record(star, selected)) {
            VDLSidebarRowItem item;
            item.identifier = row_identifier(*star);
            item.object = star;
            item.title = KLPLocalizedString(QStringLiteral("Starred"));
            item.icon = VDLSidebarRowIcon::make_tinted_symbol(
                QStringLiteral("star.fill"), VDLSidebarThemeColors::current(dark_mode).accent);
            item.kind = VDLSidebarRowKind::starred_tile;
            starred_item = item;
        }
    }
    // Both are passed on each refresh; an empty optional stands for a tile that is not wanted now.
    list_layer().set_tiles(tags_item, starred_item);
}

// MARK: Highlight

void VDLLeftController::update_highlight(bool animated) {
    // Everything up to commit belongs to one transaction, so the highlight and the layout change
    // together, either over 0.3 seconds or at once.
    plat::LayerTransaction::begin();
    if (animated) {
        plat::LayerTransaction::setAnimationDuration(0.3);
        plat::LayerTransaction::setAnimationTimingFunction(
            plat::TimingFunction::functionWithName(plat::TimingFunction::Name::EaseInEaseOut));
    } else {
        // Layers animate changes of their own accord inside a transaction, so the immediate case
        // has to switch that off.
        plat::LayerTransaction::setDisableActions(true);
    }
    auto& list = list_layer();
    const auto state = VDLState::shared();
    const auto label = state ? state->my_selected_label() : nullptr;
    list.selected_label_identifier = label ? std::optional<QString>(row_identifier(*label)) : std::nullopt;
    // The set is rebuilt from the current selection; without this, notes selected earlier would
    // stay highlighted.
    list.selected_note_identifiers.clear();
    if (state)
        for (const auto& note : state->my_selected_notes())
            if (note)
                list.selected_note_identifiers.insert(row_identifier(*note));
    // Has to follow the identifiers set above, since it takes no arguments and works from the
    // list's own fields.
    list.apply_selection();
    list.layout_sublayers();
    plat::LayerTransaction::commit();
}

void VDLLeftController::selection_changed(const std::shared_ptr<VDLLabel>&,
                                          const QList<std::shared_ptr<VDLNote>>&, bool notes_changed,
                                          change_event_type) {
    // refresh_tiles looks at the selected label and not at the selected notes, so a change of
    // notes can skip it. The label and notes passed in are not used: both calls read the selection
    // from VDLState.
    if (!notes_changed)
        refresh_tiles();
    update_highlight(true);
}

// MARK: Style, sizing, palette

void VDLLeftController::set_row_style(VDLLeftDisplayStyle style) {
    auto& list = list_layer();
    // Also makes the call in load_interface cheap when the list already has the wanted style.
    if (list.display_style == style)
        return;
    list.display_style = style;
    VDLSidebarImmediateChanges changes;
    for (const auto* rows : {&list.label_rows, &list.starred_rows})
        for (const auto& row : *rows) {
            // Rows that already have the style keep their appearance; the others are refreshed and
            // marked for layout before the list itself is laid out.
            if (row->display_style == style)
                continue;
            row->display_style = style;
            row->refresh_appearance();
            row->ca_layer()->setNeedsLayout();
        }
    list.layout_sublayers();
}

void VDLLeftController::set_display_style(VDLLeftDisplayStyle style) {
    if (style == m_display_style)
        return;
    // Stored apart from the list layer's copy, because load_interface applies it and log_layout
    // reports it.
    m_display_style = style;
    set_row_style(style);
    // The content height may differ between styles, so the document is fitted again. Before the
    // view is loaded this does nothing.
    fit_sidebar_view();
    log_layout(QStringLiteral("style switch"));
    const auto weak = weak_self();
    // A second entry one second later shows the frames once pending layout has run, next to those
    // logged right after the switch. The controller may be gone by then, hence the weak pointer.
    plat::MainQueue::shared().perform_after(this, "settled", std::chrono::seconds(1), [weak] {
        if (const auto controller = weak.lock())
            controller->log_layout(QStringLiteral("settled"));
    });
}

void VDLLeftController::viewDidLayout() {
    QVRViewController::viewDidLayout();
    // A resized pane changes the clip view, and the document has to follow it.
    fit_sidebar_view();
}

void VDLLeftController::fit_sidebar_view() {
    if (!isViewLoaded())
        return;
    const plat::Rect clip = m_scroll_view->contentView().bounds();
    const plat::Rect frame = m_sidebar_view->frame();
    // The document is at least as high as the clip view, so its background fills the pane: content
    // of 300 in a clip of 400 gives 400, content of 900 gives 900.
    const double wanted_height = std::max(list_layer().content_height(), clip.height());
    double width = frame.width();
    bool width_changed = false;
    // A clip width of zero is ignored, so the document keeps its last width instead of collapsing.
    // Differences up to half a point do not count: from 216 to 216.3 nothing changes, from 216 to
    // 230 the width follows.
    if (clip.width() > 0 && std::abs(clip.width() - frame.width()) > 0.5) {
        width = clip.width();
        width_changed = true;
    }
    const bool height_changed = std::abs(frame.height() - wanted_height) > 0.5;
    // The frame is set when something really differs. Height and bounds callbacks lead back into
    // this method, and setting it each time could keep them going.
    if (width_changed || height_changed)
        m_sidebar_view->setFrame(
            {frame.x(), frame.y(), width, height_changed ? wanted_height : frame.height()});
    // Asked for even when the frame stays the same, as rows can change without changing the total
    // height.
    m_sidebar_view->setNeedsLayout(true);
}

void VDLLeftController::log_layout(const QString& reason) {
    if (!isViewLoaded())
        return;
    auto& list = list_layer();
    const plat::Rect clip = m_scroll_view->contentView().bounds();
    QString first = QStringLiteral("none");
    // The front row stands as a sample for the whole list; an empty list is logged as "none".
    if (!list.label_rows.empty()) {
        const auto& row = *list.label_rows.front();
        first = rect_text(row.ca_layer()->frame()) + QStringLiteral(" bubble=") +
                rect_text(row.background_layer->ca_layer()->frame()) + QStringLiteral(" icon=") +
                rect_text(row.icon_layer->ca_layer()->frame()) + QStringLiteral(" contents=") +
                (row_has_contents(row) ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QString starred = QStringLiteral("none");
    if (!list.starred_rows.empty()) {
        const auto& row = *list.starred_rows.front();
        starred = rect_text(row.ca_layer()->frame()) + QStringLiteral(" contents=") +
                  (row_has_contents(row) ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // The two row counts are joined by a plus sign, labels first: seven labels and two starred
    // notes read "rows=7+2".
    QVRLogger::app_log().verbose(
        QStringLiteral("left pane ") + reason + QStringLiteral(": style=") + style_name(m_display_style) +
        QStringLiteral(" pane=") + number_text(view()->frame().width()) + QStringLiteral(" clip=") +
        number_text(clip.width()) + u'x' + number_text(clip.height()) + QStringLiteral(" doc=") +
        rect_text(m_sidebar_view->frame()) + QStringLiteral(" list=") + rect_text(list.ca_layer()->frame()) +
        QStringLiteral(" rows=") + QString::number(list.label_rows.size()) + u'+' +
        QString::number(list.starred_rows.size()) + QStringLiteral(" first=") + first +
        QStringLiteral(" starred=") + starred);
}

void VDLLeftController::dark_mode_changed() {
    // dark_mode is read by refresh_palette and not set here, so it must hold the new value before
    // this call.
    refresh_palette();
}

void VDLLeftController::refresh_palette() {
    const VDLSidebarPalette palette = make_palette(dark_mode);
    // Our views draw no layer of their own: the sidebar view's root layer
    // covers the controller's view, so its background is the sidebar's.
    m_sidebar_view->root_layer()->ca_layer()->setBackgroundColor(palette.background);
    VDLSidebarImmediateChanges changes;
    auto& list = list_layer();
    // The palette is stored first because apply_palette takes no argument and works from this
    // field.
    list.palette = palette;
    list.apply_palette();
    list.layout_sublayers();
}
