/*
 * Translates geometry, paths and cursors between the platform's types and Qt's, and ties the
 * platform's Application to the running QApplication. Once installed, a single filter object
 * reports palette changes, and a connection that lives as long as the filter reports whether the
 * application is active. Uninstalling destroys the windows' hosts first and the filter last, after
 * which the bridge can be installed again.
 */
#include "Platform/UI/internal/QtBridge.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/DeferredIconStyle.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>

#include <cmath>

namespace plat {

// Rounds the edges rather than the size: x 1.6 with width 2 spans 1.6 to 3.6 and becomes 1 to 4,
// width 3. Rounding the width alone would give 2 and lose the right edge.
QRect to_qt_outer(Rect r) {
    const int x0 = int(std::floor(r.min_x()));
    const int y0 = int(std::floor(r.min_y()));
    const int x1 = int(std::ceil(r.max_x()));
    const int y1 = int(std::ceil(r.max_y()));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QPainterPath to_qt(const BezierPath& path) {
    QPainterPath qp;
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case BezierPath::ElementType::MoveTo:
            qp.moveTo(to_qt(e.points[0]));
            break;
        case BezierPath::ElementType::LineTo:
            qp.lineTo(to_qt(e.points[0]));
            break;
        case BezierPath::ElementType::CurveTo:
            qp.cubicTo(to_qt(e.points[0]), to_qt(e.points[1]), to_qt(e.points[2]));
            break;
        case BezierPath::ElementType::Close:
            qp.closeSubpath();
            break;
        }
    }
    return qp;
}

// QPainterPath keeps no close element, so a subpath closed by to_qt comes back as lines that end
// at its starting point.
BezierPath from_qt(const QPainterPath& qp) {
    BezierPath path;
    for (int i = 0; i < qp.elementCount(); ++i) {
        const auto e = qp.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            path.moveTo({e.x, e.y});
            break;
        case QPainterPath::LineToElement:
            path.lineTo({e.x, e.y});
            break;
        // Qt stores a cubic as three elements: first control point, second control point, end. Our
        // curveTo takes the end first, hence the reordering. Adding 2 here, plus the loop's own
        // step, moves past all three.
        case QPainterPath::CurveToElement: {
            const auto c2 = qp.elementAt(i + 1);
            const auto end = qp.elementAt(i + 2);
            path.curveTo({end.x, end.y}, {e.x, e.y}, {c2.x, c2.y});
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return path;
}

Qt::CursorShape to_qt(Cursor::Shape shape) {
    switch (shape) {
    case Cursor::Shape::Arrow:
        return Qt::ArrowCursor;
    case Cursor::Shape::IBeam:
        return Qt::IBeamCursor;
    case Cursor::Shape::PointingHand:
        return Qt::PointingHandCursor;
    case Cursor::Shape::ClosedHand:
        return Qt::ClosedHandCursor;
    case Cursor::Shape::OpenHand:
        return Qt::OpenHandCursor;
    case Cursor::Shape::ResizeLeftRight:
        return Qt::SplitHCursor;
    case Cursor::Shape::ResizeUpDown:
        return Qt::SplitVCursor;
    case Cursor::Shape::Crosshair:
        return Qt::CrossCursor;
    case Cursor::Shape::OperationNotAllowed:
        return Qt::ForbiddenCursor;
    case Cursor::Shape::DragCopy:
        return Qt::DragCopyCursor;
    }
    return Qt::ArrowCursor;
}

// The cast also fails for a plain QCoreApplication, so a program without a GUI counts as having
// none.
bool qt_gui_available() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

namespace {

// Palette changes arrive at the application object; system windows must be
// released before QApplication deletes its widgets.
class BridgeFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            Application::shared().systemAppearanceDidChange();
        // False lets the event go on to its normal handling; the filter only observes.
        return false;
    }
};

// Becomes null when the filter is deleted, by uninstall_qt_bridge or with its parent qApp, which
// lets install_qt_bridge run again.
QPointer<BridgeFilter> g_filter;

} // namespace

void install_qt_bridge() {
    if (g_filter || !qt_gui_available())
        return;
    DeferredIconStyle::install();
    g_filter = new BridgeFilter;
    g_filter->setParent(qApp);
    qApp->installEventFilter(g_filter);
    QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, g_filter,
        [](Qt::ApplicationState state) { Application::shared().setActive(state == Qt::ApplicationActive); });
    QObject::connect(qApp, &QObject::destroyed, [] { uninstall_qt_bridge(); });
}

void uninstall_qt_bridge() {
    for (auto& window : Application::shared().windows())
        window->impl().destroyHost();
    // qApp is null once QCoreApplication's destructor has cleared it, and there is then nothing to
    // remove the filter from.
    if (g_filter && qApp)
        qApp->removeEventFilter(g_filter);
    // Also ends the applicationStateChanged connection, whose context object is the filter.
    delete g_filter.data();
}

Appearance system_appearance() {
    if (!qt_gui_available())
        return Appearance::Light;
    const QColor window = QApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return window.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

} // namespace plat
