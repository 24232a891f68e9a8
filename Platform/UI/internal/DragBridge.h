#pragma once

// Drags between Qt and our views: the destination side for WindowCanvas and
// the source side for View::beginDraggingSession. Private to Platform/UI.

#include "Platform/UI/Dragging.h"
#include "Platform/UI/View.h"

#include <QDropEvent>

#include <vector>

namespace plat {

class Window;

// The dragging info of a Qt drag event; its pasteboard stays the same for
// the whole drag over one window.
DraggingInfo dragging_info_for(const QDropEvent& event, Window& window);
DraggingInfo dragging_info_for_leave(Window& window);
// Accepts the event with the Qt action for our answer, or ignores it.
void apply_drop_answer(QDropEvent& event, DragOperations answer);
void end_drop(Window& window);

DragOperations operations_from_qt(Qt::DropActions actions);
Qt::DropAction action_for(DragOperations answer, Qt::DropActions possible);

bool run_system_drag(View& view, const std::vector<DraggingItem>& items, const Event& event,
                     DraggingSource& source);

} // namespace plat
