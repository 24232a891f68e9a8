#pragma once

// Qt widgets placed over views that need native editing (text fields). The
// window's canvas keeps each one over its view after every paint. Private to
// Platform/UI.

#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <memory>

namespace plat {

class TextField;
class View;
class Window;

// Which part of its view an attached widget covers.
enum class NativeArea {
    Bounds,
    // The part on screen: a widget that draws nothing and only takes keys
    // keeps its place while its view grows and scrolls (Qt redraws what lies
    // under a see-through widget whenever it is resized).
    VisiblePart,
};

// Puts `widget` on the window's canvas over `view` (null without a system
// window); the canvas moves, shows and hides it with the view.
QWidget* attach_native_widget(Window& window, View& view, QWidget* widget,
                              NativeArea area = NativeArea::Bounds);
// Keeps every attached widget over its view. Widgets move, change their
// mask and show or hide only between paints of the window: Qt paints a
// widget that was due to repaint (a page handing over a frame) with the clip
// it worked out before the paint began, at the place the widget has when its
// turn comes, so a widget moved by the canvas's paint was drawn outside its
// clip (over the menu bar, over the views around a scroll view). Called
// while the canvas paints, it places them once that paint is over.
void place_native_widgets(Window& window);
// Places the attached widgets after the paint under way (coalesced).
void place_native_widgets_after_paint(Window& window);
// Takes an attached widget away and deletes it, then runs `then`. A canvas
// that is painting keeps its children until the paint is over (Qt composes
// the pictures of GPU-drawn children after it, and would use a deleted
// one): both wait for the next turn of the event loop then.
void remove_native_widget(QWidget* widget, std::function<void()> then = {});

// The native editor of a TextField.
class FieldEditor : public QLineEdit {
public:
    FieldEditor(TextField& field, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::weak_ptr<View> m_field;
};

} // namespace plat
