#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/DragOperation.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace plat {

class Pasteboard;
class Window;
class DraggingSource;

// What a drag destination learns about the drag over it.
class DraggingInfo {
public:
    DraggingInfo(std::shared_ptr<Pasteboard> pasteboard, Point location_in_window,
                 DragOperations source_operations, DraggingSource* source = nullptr, Window* window = nullptr)
        : m_pasteboard(std::move(pasteboard)), m_location(location_in_window),
          m_source_mask(source_operations), m_source(source), m_window(window) {}

    // Window content coordinates.
    Point draggingLocation() const { return m_location; }
    void setDraggingLocation(Point p) { m_location = p; }
    const std::shared_ptr<Pasteboard>& draggingPasteboard() const { return m_pasteboard; }
    DragOperations draggingSourceOperationMask() const { return m_source_mask; }
    // The source when the drag started in this process; null for drags from
    // other applications.
    DraggingSource* draggingSource() const { return m_source; }
    Window* draggingDestinationWindow() const { return m_window; }
    void setDraggingDestinationWindow(Window* w) { m_window = w; }

    // Promised files: the source writes them into a folder the destination
    // names and answers their names (as the source chose them: callers
    // reduce each to one safe path component before using it). Empty when
    // the drag promises no files.
    using FilePromiseWriter = std::function<QStringList(const QString& folder)>;
    void setFilePromiseWriter(FilePromiseWriter writer) { m_promise_writer = std::move(writer); }
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& folder) const {
        return m_promise_writer ? m_promise_writer(folder) : QStringList();
    }

private:
    std::shared_ptr<Pasteboard> m_pasteboard;
    Point m_location;
    DragOperations m_source_mask;
    DraggingSource* m_source;
    Window* m_window;
    FilePromiseWriter m_promise_writer;
};

// The side that starts a drag (View::beginDraggingSession).
class DraggingSource {
public:
    virtual ~DraggingSource() = default;
    // The operations allowed; `within_application` tells a drop inside this
    // program from one elsewhere.
    virtual DragOperations sourceOperationMaskForDraggingContext(bool within_application) = 0;
    virtual void draggingSessionWillBegin(Point) {}
    // Where the drag ended (screen coordinates) and what the destination did.
    virtual void draggingSessionEnded(Point, DragOperations) {}
};

} // namespace plat
