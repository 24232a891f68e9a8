/*
 * Feeds a layer table from a list monitor. Control enters through post_load_interface, which
 * starts the monitor, makes the controller the table's delegate and reloads. From then on the
 * table asks here for its row count and row views, which are read from the monitor, while the
 * updater carries the monitor's changes to the same table. The monitor may be null, and then the
 * table has no rows.
 */
#include "Vardelle/ViewKit/QVRTNDTableViewController.h"

#include "Vardelle/ViewKit/QVRTNDTableMonitorUpdater.h"
#include "Vardelle/ViewKit/TNDLeafViews.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/UI/View.h"

plat::ObjectPtr QVRTableDataProtocol::object_at_row(int row) {
    // Builds the whole list to read one row, so the cost grows with the list. The controller below
    // overrides this to ask its monitor for the single object.
    const QList<plat::ObjectPtr> objects = all_objects();
    if (row < 0 || row >= objects.size())
        return nullptr;
    return objects.at(row);
}

QVRTNDTableViewController::QVRTNDTableViewController() = default;

QVRTNDTableViewController::~QVRTNDTableViewController() = default;

std::shared_ptr<TNDTableView> QVRTNDTableViewController::table_view() {
    if (!m_table_view) {
        m_table_view = TNDView::make<TNDTableView>();
        m_table_view->setName(QStringLiteral("table"));
        m_table_view->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
        m_table_view->row_height = kRowHeight;
    }
    return m_table_view;
}

void QVRTNDTableViewController::viewDidLoad() {
    TNDNSViewController::viewDidLoad();
    install_table_view();
}

void QVRTNDTableViewController::install_table_view() {
    auto table = table_view();
    auto host = my_host_layer;
    if (!host)
        return;
    // Actions are off so that the first frame and the insertion of the table show at once instead
    // of animating.
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    auto host_view = host->nsview.lock();
    table->nsview = host_view;
    table->propagate_host_view(host_view);
    table->setContentsScale(table->host_backing_scale());
    table->dark_mode = table->is_dark_appearance();
    // The mask keeps the table at the host's size from here on; a host that
    // already has its size gives it at once.
    table->setFrame(host->bounds());
    host->addSublayer(table);
    plat::LayerTransaction::commit();
}

void QVRTNDTableViewController::configure_table() {
    // Monitoring starts before the reload, so that what the table then asks its delegate is
    // answered from the new monitor.
    start_monitoring();
    // Weak because the controller owns the table: a strong pointer back would keep both alive for
    // good.
    table_view()->table_delegatex =
        std::weak_ptr<TNDTableViewProtocol>(std::static_pointer_cast<QVRTNDTableViewController>(shared()));
    reload();
}

void QVRTNDTableViewController::start_monitoring() {
    m_monitor = make_list_monitor();
    // Keeps a later monitor() from making a second monitor, which would leave the table reading
    // one list while the updater watches another.
    m_monitor_made = true;
    auto updater = std::make_shared<QVRTNDTableMonitorUpdater>(table_view());
    updater->add_monitor(m_monitor, std::weak_ptr<QVRTNDTableMonitorUpdaterProtocol>(
                                        std::static_pointer_cast<QVRTNDTableViewController>(shared())));
    // The previous updater stops observing its monitor as it goes.
    m_monitor_updater = std::move(updater);
}

void QVRTNDTableViewController::reload() {
    table_view()->reload_data();
}

// After rows move, a view's row number can stand for another object. A view showing A at row 2,
// where the list now has B, is given B and rendered; one that already shows the right object is
// left alone.
void QVRTNDTableViewController::rows_renumbered(TNDTableView& table) {
    for (const auto& view : table.row_views) {
        if (view->row < 0)
            continue;
        plat::ObjectPtr now = object_at_row(view->row);
        // The pointer form of any_cast gives null, without throwing, when the view holds nothing
        // or another type. Such a view is up to date only if its row has no object either.
        const auto* shown = std::any_cast<plat::ObjectPtr>(&view->object);
        if (shown ? *shown == now : !now)
            continue;
        // No object is stored as an empty any, not as an any holding a null pointer, the same form
        // row_view_for_row uses.
        view->set_object(now ? std::any(now) : std::any());
        view->render();
    }
}

std::shared_ptr<plat::Menu> QVRTNDTableViewController::menu_for_rows(TNDTableView&, int, const TNDEvent&) {
    return nullptr;
}

std::shared_ptr<plat::ListMonitor> QVRTNDTableViewController::make_list_monitor() {
    return nullptr;
}

std::shared_ptr<plat::ListMonitor> QVRTNDTableViewController::monitor() {
    // The flag, not the pointer, tells whether the query was asked for: make_list_monitor may
    // return null, and testing the pointer would call it again on each use.
    if (!m_monitor_made) {
        m_monitor = make_list_monitor();
        m_monitor_made = true;
    }
    return m_monitor;
}

QString QVRTNDTableViewController::updater_name() {
    if (m_updater_name.isEmpty())
        m_updater_name = plat::new_uuid_string();
    return m_updater_name;
}

void QVRTNDTableViewController::object_inserted(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) {}

void QVRTNDTableViewController::changes_applied(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) {}

QList<plat::ObjectPtr> QVRTNDTableViewController::all_objects() {
    auto listed = monitor();
    return listed ? listed->objects() : QList<plat::ObjectPtr>{};
}

plat::ObjectPtr QVRTNDTableViewController::object_at_row(int row) {
    auto listed = monitor();
    return listed ? listed->object_at(row) : nullptr;
}

std::shared_ptr<plat::Menu> QVRTNDTableViewController::menu_for_row(TNDTableView& table, int row,
                                                                    const TNDEvent& event) {
    return menu_for_rows(table, row, event);
}

int QVRTNDTableViewController::number_of_rows(TNDTableView&) {
    auto listed = monitor();
    return listed ? int(listed->count()) : 0;
}

std::shared_ptr<TNDRowView> QVRTNDTableViewController::row_view_for_row(TNDTableView& table, int row) {
    auto view = table.dequeue_row_view(row);
    plat::ObjectPtr object = object_at_row(row);
    // Set on each call, even to empty, so that a view which showed another row before does not
    // keep that row's object.
    view->set_object(object ? std::any(object) : std::any());
    return view;
}

std::shared_ptr<TNDRowView> QVRTNDTableViewController::new_row_view(TNDTableView&) {
    return TNDView::make<TNDRowView>();
}

std::shared_ptr<QVRTNDTableAnimation>
QVRTNDTableViewController::animation_for_row(TNDTableView&, TNDRowView&,
                                             const std::shared_ptr<QVRTNDTableSwipeActions>&) {
    auto animation = std::make_shared<QVRTNDTableAnimation>();
    animation->toward_left = false;
    animation->should_animate = true;
    animation->should_animate_cell = false;
    return animation;
}

std::optional<bool> QVRTNDTableViewController::swipe_decision(TNDTableView&, TNDRowView&, bool) {
    // An empty answer differs from false: it gives no decision instead of refusing the swipe.
    return std::nullopt;
}

void QVRTNDTableViewController::post_load_interface() {
    configure_table();
}

void QVRTNDTableViewController::dark_mode_changed() {
    auto self = std::static_pointer_cast<QVRTNDTableViewController>(shared());
    // The closure holds a strong reference, so the controller lives at least until the queued
    // reload has run.
    plat::MainQueue::shared().async([self] { self->table_view()->reload_data(); });
}
