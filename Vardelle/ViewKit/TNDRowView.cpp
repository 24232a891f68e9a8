/*
 * Keeps a table row and its two optional parts, `action_view` and `cell_view`, in step: the parts
 * hold their own copies of the row's state, so a field written directly on the row reaches them
 * only through the matching method here. Setup and drawing go to `cell_view` alone.
 */
#include "Vardelle/ViewKit/TNDRowView.h"

#include "Vardelle/ViewKit/TNDTableView.h"

void TNDRowActionView::reveal(bool toward_left) {
    std::shared_ptr<QVRTNDTableSwipeActionInfo> info;
    if (swipe_actions)
        info = toward_left ? swipe_actions->swipe_action_info_toward_left
                           : swipe_actions->swipe_action_info_toward_right;
    // Without an action for that side the colour is reset, so none stays from an earlier reveal.
    setBackgroundColor(info ? info->swipe_action_color : plat::Color());
}

void TNDRowView::set_table(const std::shared_ptr<TNDTableView>& table) {
    TNDBaseRowView::set_table(table);
    if (action_view)
        action_view->set_table(table);
    if (cell_view)
        cell_view->set_table(table);
}

void TNDRowView::selection_changed(bool is_selected) {
    selected = is_selected;
    if (action_view)
        action_view->selected = is_selected;
    if (cell_view)
        cell_view->selection_changed(is_selected);
}

void TNDRowView::setup_layers() {
    if (cell_view)
        cell_view->setup_layers();
}

void TNDRowView::set_object(std::any value) {
    object = value;
    if (action_view)
        action_view->object = value;
    if (cell_view)
        cell_view->object = std::move(value);
}

// Both parts get the same x, 160 for a width of 320, which also cancels a sideways slide of
// `cell_view`; y is kept.
void TNDRowView::layout() {
    const double center = frame().width() / 2;
    for (TNDBaseRowView* part :
         {static_cast<TNDBaseRowView*>(action_view.get()), static_cast<TNDBaseRowView*>(cell_view.get())}) {
        if (part)
            part->setPosition({center, part->position().y});
    }
}

void TNDRowView::render() {
    if (cell_view)
        cell_view->render();
}

// Call after writing `row`; -1, the mark of a removed row, is passed on too.
void TNDRowView::propagate_row() {
    if (action_view)
        action_view->row = row;
    if (cell_view)
        cell_view->row = row;
}

QString TNDRowView::description() const {
    // Gives the held type's name, not its value.
    const QString shown =
        object.has_value() ? QString::fromLatin1(object.type().name()) : QStringLiteral("nil");
    return QStringLiteral("TNDRowView %1 row %2 (%3, %4, %5, %6)")
        .arg(shown)
        .arg(row)
        .arg(frame().x())
        .arg(frame().y())
        .arg(frame().width())
        .arg(frame().height());
}
