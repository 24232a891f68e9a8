#pragma once

// The native side of a text view in a system window: a transparent widget
// over the view that holds the keyboard focus while the view is first
// responder, so that the input method talks to it. Keys go on to the window
// as usual; compositions become the view's marked text. Private to
// Platform/UI.

#include "Platform/UI/TextView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace plat {

class TextInputWidget : public QWidget {
public:
    TextInputWidget(TextView& view, QWidget* parent);

    // Set while the view itself moves the focus here.
    bool focusing = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    TextView* view() const;
    std::weak_ptr<Responder> m_view;
};

struct TextView::Native {
    // Null when the view's window has no system window.
    static std::unique_ptr<Native> attach(TextView& view);
    ~Native();

    void focus(bool on);
    // Tells the input method that the selection or text moved.
    void update();
    // Asks the input method to commit what it is composing.
    void commit();

    QPointer<TextInputWidget> widget;
};

} // namespace plat
