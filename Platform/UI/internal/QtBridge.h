#pragma once

// Conversions between our geometry and Qt's, and the application-wide hooks
// into Qt. Private to Platform/UI.

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Cursor.h"

#include <QCursor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace plat {

inline QRectF to_qt(Rect r) {
    return {r.x(), r.y(), r.width(), r.height()};
}
inline QPointF to_qt(Point p) {
    return {p.x, p.y};
}
inline Rect from_qt(const QRectF& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}
inline Rect from_qt(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}
inline Point from_qt(const QPointF& p) {
    return {p.x(), p.y()};
}
// The smallest integer rectangle covering `r`.
QRect to_qt_outer(Rect r);

QPainterPath to_qt(const BezierPath& path);
BezierPath from_qt(const QPainterPath& path);
Qt::CursorShape to_qt(Cursor::Shape shape);

// True once a QApplication exists (windows then get system windows).
bool qt_gui_available();
// Watches palette changes (appearance) and the end of the QApplication
// (system windows must go before it). Idempotent; done by EventLoop and by
// the first system window.
void install_qt_bridge();
// Releases every system window while Qt still runs.
void uninstall_qt_bridge();
// Light or dark, from the application palette's window colour.
Appearance system_appearance();

} // namespace plat
