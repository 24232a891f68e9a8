#include "Platform/UI/internal/NativeWidgets.h"

#include "Platform/UI/NativeCover.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegion>

#include <cmath>
#include <map>
#include <vector>

namespace plat {

namespace {

struct Attached {
    std::weak_ptr<View> view;
    QPointer<QWidget> widget;
    NativeArea area = NativeArea::Bounds;
};

std::map<const Window*, std::vector<Attached>>& registry() {
    static std::map<const Window*, std::vector<Attached>> map;
    return map;
}

QRect on_canvas(const Rect& r) {
    return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

std::vector<std::weak_ptr<View>>& covers() {
    static std::vector<std::weak_ptr<View>> list;
    return list;
}

// What of `shown` (in the canvas's coordinates) the covers of `window` leave
// to the widget of `view`: all of it but where a cover that is not `view`
// or one of its ancestors lies.
QRegion outside_covers(const Window& window, const View& view, const QRect& shown) {
    QRegion open(shown);
    if (covers().empty())
        return open;
    std::erase_if(covers(), [](const std::weak_ptr<View>& cover) { return cover.expired(); });
    for (const std::weak_ptr<View>& weak : covers()) {
        const std::shared_ptr<View> cover = weak.lock();
        if (!cover || cover->window() != &window || cover->isHiddenOrHasHiddenAncestor() ||
            view.isDescendantOf(cover.get()))
            continue;
        open -= on_canvas(cover->convertRect_toView(cover->visibleRect(), nullptr));
    }
    return open;
}

} // namespace

void set_covers_native_widgets(View& view, bool covers_widgets) {
    std::erase_if(covers(), [&](const std::weak_ptr<View>& cover) {
        const std::shared_ptr<View> strong = cover.lock();
        return !strong || strong.get() == &view;
    });
    if (covers_widgets)
        covers().push_back(view.shared());
    if (Window* window = view.window())
        place_native_widgets_after_paint(*window);
}

QWidget* attach_native_widget(Window& window, View& view, QWidget* widget, NativeArea area) {
    auto* host = static_cast<WindowHost*>(host_widget(window));
    if (!host) {
        delete widget;
        return nullptr;
    }
    registry()[&window].push_back({view.shared(), widget, area});
    if (host->canvas()->painting()) {
        // Views attach widgets from their drawing code. A widget that
        // changes how Qt composes the window (one drawn by the GPU makes Qt
        // recreate the whole window, destroying the surface being painted)
        // must not join in the middle of the paint: it joins once the paint
        // is over, and is placed then.
        QPointer<QWidget> guard(widget);
        QPointer<WindowHost> owner(host);
        QMetaObject::invokeMethod(
            host,
            [guard, owner] {
                if (!guard || !owner)
                    return;
                guard->setParent(owner->canvas());
                place_native_widgets(owner->window());
            },
            Qt::QueuedConnection);
        return widget;
    }
    widget->setParent(host->canvas());
    place_native_widgets(window);
    return widget;
}

void place_native_widgets_after_paint(Window& window) {
    WindowHost* host = window.impl().host;
    if (!host || host->native_widgets_placement_queued || !registry().count(&window))
        return;
    host->native_widgets_placement_queued = true;
    QPointer<WindowHost> owner(host);
    QMetaObject::invokeMethod(
        host,
        [owner] {
            if (!owner)
                return;
            owner->native_widgets_placement_queued = false;
            place_native_widgets(owner->window());
        },
        Qt::QueuedConnection);
}

void place_native_widgets(Window& window) {
    auto it = registry().find(&window);
    if (it == registry().end())
        return;
    if (WindowHost* host = window.impl().host; host && host->canvas()->painting()) {
        place_native_widgets_after_paint(window);
        return;
    }
    auto& list = it->second;
    std::erase_if(list, [&](const Attached& a) {
        auto view = a.view.lock();
        if (!a.widget || !view)
            return true;
        // Not on the canvas yet (attached while it painted): placing it
        // now would show it as a window of its own.
        if (!a.widget->parentWidget())
            return false;
        if (view->window() != &window) {
            a.widget->hide();
            return false;
        }
        const Rect visible = view->visibleRect();
        const Rect covered = a.area == NativeArea::VisiblePart ? visible : view->bounds();
        // A widget over the part on screen covers every pixel that part
        // touches: rounded edge by edge, a part that ends inside a pixel
        // (a note scrolled to its end on a whole point) gave it a height
        // that changed with each line, and Qt repainted all under it.
        const Rect in_window = view->convertRect_toView(covered, nullptr);
        const QRect placed =
            a.area == NativeArea::VisiblePart ? on_canvas(in_window.integral()) : on_canvas(in_window);
        a.widget->setGeometry(placed);
        // A view scrolled partly out of its clip: the widget over all of it
        // draws and takes clicks only where the view shows, never over the
        // views around the clip.
        const QRect shown = on_canvas(view->convertRect_toView(visible, nullptr));
        // Nor where a cover lies over it (a locked note's page under its
        // cover): the canvas draws the cover, below every widget.
        const QRegion open = outside_covers(window, *view, shown);
        const bool under_cover = open != QRegion(shown);
        if ((a.area == NativeArea::Bounds && !shown.isEmpty() && shown != placed) ||
            (under_cover && !open.isEmpty()))
            a.widget->setMask(open.translated(-placed.topLeft()));
        else if (!a.widget->mask().isEmpty())
            a.widget->clearMask();
        // Shown by the pixels it has: a part thinner than half a pixel rounds
        // to none, and without a mask the widget would show whole.
        a.widget->setVisible(!view->isHiddenOrHasHiddenAncestor() && !open.isEmpty());
        return false;
    });
    if (list.empty())
        registry().erase(it);
}

void remove_native_widget(QWidget* widget, std::function<void()> then) {
    if (widget) {
        for (auto& [window, list] : registry())
            std::erase_if(list, [&](const Attached& a) { return a.widget == widget; });
        std::erase_if(registry(), [](const auto& entry) { return entry.second.empty(); });
    }
    auto* canvas = widget ? dynamic_cast<WindowCanvas*>(widget->parentWidget()) : nullptr;
    if (canvas && canvas->painting()) {
        QPointer<QWidget> guard(widget);
        QMetaObject::invokeMethod(
            qApp,
            [guard, then = std::move(then)] {
                delete guard.data();
                if (then)
                    then();
            },
            Qt::QueuedConnection);
        return;
    }
    delete widget;
    if (then)
        then();
}

FieldEditor::FieldEditor(TextField& field, QWidget* parent) : QLineEdit(parent), m_field(field.shared()) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto view = m_field.lock())
            static_cast<TextField*>(view.get())->nativeTextChanged(text);
    });
}

void FieldEditor::keyPressEvent(QKeyEvent* event) {
    auto view = m_field.lock();
    auto* field = static_cast<TextField*>(view.get());
    QString command;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        command = QStringLiteral("insertNewline:");
        break;
    case Qt::Key_Escape:
        command = QStringLiteral("cancelOperation:");
        break;
    case Qt::Key_Tab:
        command = QStringLiteral("insertTab:");
        break;
    case Qt::Key_Backtab:
        command = QStringLiteral("insertBacktab:");
        break;
    case Qt::Key_Up:
        command = QStringLiteral("moveUp:");
        break;
    case Qt::Key_Down:
        command = QStringLiteral("moveDown:");
        break;
    default:
        break;
    }
    if (field && !command.isEmpty() && field->doCommandBySelector(command)) {
        event->accept();
        return;
    }
    // Return and Escape were offered to the field already: they must not
    // reach the window a second time as plain keys.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FieldEditor::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (auto view = m_field.lock())
        if (Window* window = view->window(); window && window->firstResponder() != view.get())
            window->makeFirstResponder(view.get());
}

} // namespace plat
