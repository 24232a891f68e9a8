/*
 * Carries drags between Qt and the program's views, in both directions. For a drag arriving over a
 * window, dragging_info_for wraps the Qt event with a pasteboard kept per window in g_drops,
 * apply_drop_answer returns the view's answer to Qt, and end_drop forgets the pasteboard. For a
 * drag that starts here, run_system_drag packs the items, lets Qt run the drag and tells the
 * source how it ended. While it runs, g_active_source links the two sides, so a drop inside the
 * program finds its source.
 */
#include "Platform/UI/internal/DragBridge.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"
#include "Platform/UI/internal/PasteboardMime.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include <map>

namespace plat {

namespace {

// The source of the drag this process runs, if any: drops inside the
// program can then tell where the drag came from.
DraggingSource* g_active_source = nullptr;

struct DropState {
    // Only compared, to notice that another drag has begun; the data is not read through this
    // pointer.
    const QMimeData* mime = nullptr;
    std::shared_ptr<Pasteboard> pasteboard;
};
std::map<const Window*, DropState> g_drops;

// While a drag from another program passes over a window only the kinds of
// its data are certain: on X11 the data itself may not be handed over before
// the drop (a file manager's list of files reads empty until then). Such a
// drag's pasteboard holds one item that promises each type, read when asked;
// the drop reads the whole data into items of its own.
std::vector<std::shared_ptr<PasteboardItem>> promised_items(const QMimeData* mime) {
    // Data from this program's own drag is complete already, so it is read at once instead of
    // promised.
    if (!mime || dynamic_cast<const ItemsMimeData*>(mime))
        return items_from_mime(mime);
    // A promise may be read after Qt has deleted the drag's data. The guarded pointer is null by
    // then, and the promise yields empty bytes.
    QPointer<QMimeData> source(const_cast<QMimeData*>(mime));
    auto item = std::make_shared<PasteboardItem>();
    const QString uri_list = mime_type_for_pasteboard_type(PasteboardType::URL);
    for (const QString& format : mime->formats()) {
        // One URI list serves two pasteboard types, and the provider filters by the type asked
        // for. A list with one file and one web address gives one line as FileURL and two as URL.
        if (format == uri_list) {
            item->setDataProvider(
                [source](const QString& type) {
                    QStringList urls;
                    if (source)
                        for (const QUrl& url : source->urls())
                            if (type != PasteboardType::FileURL || url.isLocalFile())
                                urls << url.toString(QUrl::FullyEncoded);
                    return urls.join(u'\n').toUtf8();
                },
                {PasteboardType::FileURL, PasteboardType::URL});
            continue;
        }
        item->setDataProvider(
            [source, format](const QString&) { return source ? source->data(format) : QByteArray(); },
            {pasteboard_type_for_mime_type(format)});
    }
    return {item};
}

// `dropping`: the drop itself, whose data is read whole.
std::shared_ptr<Pasteboard> pasteboard_for(const QMimeData* mime, Window& window, bool dropping) {
    DropState& state = g_drops[&window];
    // Repeated move events with the same data reuse the pasteboard, so promises are not rebuilt at
    // each step. The drop itself gets a new pasteboard even then, because the one from the hover
    // holds only promises.
    if (state.mime != mime || !state.pasteboard || dropping) {
        state.mime = mime;
        state.pasteboard = Pasteboard::pasteboardWithUniqueName();
        state.pasteboard->setItems(dropping ? items_from_mime(mime) : promised_items(mime));
    }
    return state.pasteboard;
}

} // namespace

// Copy and move each bring Generic along, so a view that answers only Generic can accept either.
// Copy and link together become Copy, Generic and Link.
DragOperations operations_from_qt(Qt::DropActions actions) {
    DragOperations ops = DragOperationNone;
    if (actions & Qt::CopyAction)
        ops |= DragOperationCopy | DragOperationGeneric;
    if (actions & Qt::MoveAction)
        ops |= DragOperationMove | DragOperationGeneric;
    if (actions & Qt::LinkAction)
        ops |= DragOperationLink;
    return ops;
}

// The order of the tests decides when several operations fit: copy, move, generic, then link.
// Generic prefers a move and falls back to a copy, so Generic against copy and link gives a copy.
// Without a common operation the result is IgnoreAction.
Qt::DropAction action_for(DragOperations answer, Qt::DropActions possible) {
    if ((answer & DragOperationCopy) && (possible & Qt::CopyAction))
        return Qt::CopyAction;
    if ((answer & DragOperationMove) && (possible & Qt::MoveAction))
        return Qt::MoveAction;
    if (answer & DragOperationGeneric) {
        if (possible & Qt::MoveAction)
            return Qt::MoveAction;
        if (possible & Qt::CopyAction)
            return Qt::CopyAction;
    }
    if ((answer & DragOperationLink) && (possible & Qt::LinkAction))
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

DraggingInfo dragging_info_for(const QDropEvent& event, Window& window) {
    const bool dropping = event.type() == QEvent::Drop;
    // Qt names a source object only for drags from this application. One that was not started by
    // run_system_drag finds g_active_source null and is treated like a drag from outside.
    DraggingSource* source = event.source() ? g_active_source : nullptr;
    // Our own source is asked directly, because Qt's actions have no Generic and would blur what
    // it allows.
    const DragOperations mask = source ? source->sourceOperationMaskForDraggingContext(true)
                                       : operations_from_qt(event.possibleActions());
    return DraggingInfo(pasteboard_for(event.mimeData(), window, dropping), from_qt(event.position()), mask,
                        source, &window);
}

// Leaving brings no data with it, so the pasteboard of the last drag event is used again, or an
// empty one if there was none.
DraggingInfo dragging_info_for_leave(Window& window) {
    auto it = g_drops.find(&window);
    auto pasteboard = it != g_drops.end() ? it->second.pasteboard : Pasteboard::pasteboardWithUniqueName();
    return DraggingInfo(pasteboard, {}, DragOperationNone, nullptr, &window);
}

void apply_drop_answer(QDropEvent& event, DragOperations answer) {
    const Qt::DropAction action = action_for(answer, event.possibleActions());
    if (action == Qt::IgnoreAction) {
        event.ignore();
        return;
    }
    event.setDropAction(action);
    event.accept();
}

void end_drop(Window& window) {
    g_drops.erase(&window);
}

// Returns false only when the view has no window host to drag from. True means that the drag was
// handled, even if it was dropped nowhere. `items` must not be empty, since the first one supplies
// the picture.
bool run_system_drag(View& view, const std::vector<DraggingItem>& items, const Event& event,
                     DraggingSource& source) {
    Window* window = view.window();
    auto* host = window ? static_cast<WindowHost*>(host_widget(*window)) : nullptr;
    if (!host)
        return false;
    std::vector<std::shared_ptr<PasteboardItem>> data;
    for (const auto& i : items)
        if (i.item)
            data.push_back(i.item);

    auto* drag = new QDrag(host->canvas());
    drag->setMimeData(make_mime_data(data));
    const DraggingItem& first = items.front();
    if (first.draw_contents && !first.frame.empty()) {
        // Drawn at the window's scale to stay sharp: at scale 2 a frame of 100 by 40 points
        // becomes 200 by 80 pixels, and the ratio set below shows it at 100 by 40 again.
        const double scale = window->backingScaleFactor();
        BitmapContext bitmap(first.frame.size, scale);
        first.draw_contents(bitmap.context(), {{}, first.frame.size});
        bitmap.finish();
        QPixmap pixmap = QPixmap::fromImage(bitmap.impl().image);
        pixmap.setDevicePixelRatio(scale);
        drag->setPixmap(pixmap);
        // The hot spot is the pointer's offset within the frame, so the picture starts out where
        // the item was. A pointer at (130, 60) and a frame at (100, 50) give (30, 10).
        const Point at = view.convertPoint_fromView(event.locationInWindow(), nullptr);
        drag->setHotSpot(QPoint(int(at.x - first.frame.x()), int(at.y - first.frame.y())));
    }
    Qt::DropActions actions;
    // Where the drop will land is not known yet, so Qt is offered what the source allows outside
    // the program and inside it together.
    const DragOperations allowed = source.sourceOperationMaskForDraggingContext(false) |
                                   source.sourceOperationMaskForDraggingContext(true);
    if (allowed & DragOperationCopy)
        actions |= Qt::CopyAction;
    // Qt has no generic action, so Generic is offered as a move and translated back after the
    // drag.
    if (allowed & (DragOperationMove | DragOperationGeneric))
        actions |= Qt::MoveAction;
    if (allowed & DragOperationLink)
        actions |= Qt::LinkAction;
    if (!actions)
        actions = Qt::CopyAction;

    source.draggingSessionWillBegin(from_qt(QPointF(QCursor::pos())));
    // Must be set before exec, which handles events until the drag ends, drops on our own windows
    // included. The former value is put back afterwards.
    DraggingSource* saved = std::exchange(g_active_source, &source);
    // On a desktop the drag grabs the pointer and runs until its button is
    // released. A drag begun by synthesized events, with no button held,
    // would never end there: it ends at once, dropped nowhere.
    const bool desktop = QGuiApplication::platformName() != QLatin1String("offscreen");
    Qt::DropAction result = Qt::IgnoreAction;
    if (!desktop || QGuiApplication::mouseButtons() != Qt::NoButton)
        result = drag->exec(actions);
    else
        drag->deleteLater();
    g_active_source = saved;
    DragOperations done = DragOperationNone;
    if (result == Qt::CopyAction)
        done = DragOperationCopy;
    else if (result == Qt::MoveAction)
        done = allowed & DragOperationMove ? DragOperationMove : DragOperationGeneric;
    else if (result == Qt::LinkAction)
        done = DragOperationLink;
    // Also reached when no drag was run, so each draggingSessionWillBegin is matched by an end,
    // with no operation if nothing took the drop.
    source.draggingSessionEnded(from_qt(QPointF(QCursor::pos())), done);
    return true;
}

} // namespace plat
