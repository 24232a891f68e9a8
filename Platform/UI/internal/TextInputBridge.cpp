/*
 * Gives Qt's input methods a focusable widget over a TextView, which does the drawing and editing
 * itself. Plain keys are handed to the window's canvas, while composed text goes straight to the
 * view as inserted or marked text. Queries about caret, font and surrounding text are answered
 * from the view's current state. TextView::Native is the view's handle on the widget: it attaches
 * it, moves keyboard focus, and tells the input method when to ask again or to finish a
 * composition.
 */
#include "Platform/UI/internal/TextInputBridge.h"

#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace plat {

TextInputWidget::TextInputWidget(TextView& view, QWidget* parent)
    : QWidget(parent), m_view(view.weak_from_this()) {
    setAttribute(Qt::WA_InputMethodEnabled);
    // Clicks go through to the window, which routes them to the view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
}

// Null once the view is gone. The raw pointer does not keep the view alive, so a caller that runs
// editing code must hold a reference of its own.
TextView* TextInputWidget::view() const {
    auto responder = m_view.lock();
    return static_cast<TextView*>(responder.get());
}

void TextInputWidget::keyPressEvent(QKeyEvent* event) {
    // The window's canvas turns keys into events for the first responder.
    if (QWidget* canvas = parentWidget())
        QCoreApplication::sendEvent(canvas, event);
}

void TextInputWidget::keyReleaseEvent(QKeyEvent* event) {
    if (QWidget* canvas = parentWidget())
        QCoreApplication::sendEvent(canvas, event);
}

// One event can both commit text and start the next composition, so the commit is applied before
// the new preedit is marked.
void TextInputWidget::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    TextView* v = view();
    if (!v)
        return;
    // Holds the view through insertText and setMarkedText, even if the edit drops the last other
    // reference to it.
    auto keep = v->shared();
    const QString commit = event->commitString();
    const QString preedit = event->preeditString();
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        Range replacement;
        // replacementStart counts from the start of the selection: with the selection at 10, start
        // -3 and length 3 replace {7, 3}. While text is marked the offset is not used. An empty
        // commit with a replacement length still gets here and removes that range.
        if (!v->hasMarkedText() && event->replacementLength() > 0)
            replacement = {v->selectedRange().location + event->replacementStart(),
                           event->replacementLength()};
        v->insertText(commit, replacement);
    }
    if (!preedit.isEmpty()) {
        // The caret goes to the end of the preedit unless a Cursor attribute places it; a start of
        // 9 in a preedit of 4 is clamped to 4.
        Index caret = preedit.size();
        for (const auto& attribute : event->attributes())
            if (attribute.type == QInputMethodEvent::Cursor)
                caret = std::clamp<Index>(attribute.start, 0, preedit.size());
        v->setMarkedText(preedit, {caret, 0});
    } else if (commit.isEmpty() && v->hasMarkedText()) {
        // The input method dropped its composition.
        v->setMarkedText(QString(), {0, 0});
        v->unmarkText();
    }
}

QVariant TextInputWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    TextView* v = view();
    if (!v || !v->textStorage())
        return QWidget::inputMethodQuery(query);
    const QString& text = v->textStorage()->string();
    const Range selected = v->selectedRange();
    switch (query) {
    case Qt::ImEnabled:
        return v->isEditable();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle: {
        const Rect r = v->firstRectForCharacterRange({selected.location, 0});
        // Qt expects widget coordinates, so the widget's own position is subtracted: a caret at x
        // 120 under a widget at x 100 is reported at 20. The width is at least 1 because an empty
        // range may have none.
        return QRectF(r.x() - x(), r.y() - y(), std::max(1.0, r.width()), r.height());
    }
    case Qt::ImFont: {
        const auto font = font_of(v->typingAttributes().value(AttributeKey::Font));
        return font ? to_qfont(*font) : QWidget::inputMethodQuery(query);
    }
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    // Both positions count from the start of the paragraph, to match the text given out. With the
    // paragraph at 100 and the selection {105, 3}, the cursor is 8 and the anchor 5.
    case Qt::ImAnchorPosition: {
        // The paragraph around the caret, as input methods look only nearby.
        const Range paragraph = paragraph_range(text, selected);
        if (query == Qt::ImSurroundingText)
            return text.mid(paragraph.location, paragraph.length);
        if (query == Qt::ImCursorPosition)
            return int(selected.max() - paragraph.location);
        return int(selected.location - paragraph.location);
    }
    case Qt::ImCurrentSelection:
        return text.mid(selected.location, selected.length);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TextInputWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    TextView* v = view();
    // Native::focus raises `focusing` around its own setFocus, so focus given on the view's behalf
    // does not ask the window for the first responder again. Focus that Qt gives by another way
    // does make the view first responder.
    if (focusing || !v)
        return;
    if (Window* w = v->window(); w && w->firstResponder() != v)
        w->makeFirstResponder(v);
}

std::unique_ptr<TextView::Native> TextView::Native::attach(TextView& view) {
    Window* w = view.window();
    if (!w)
        return nullptr;
    auto* widget = new TextInputWidget(view, nullptr);
    // On failure attach_native_widget has already deleted the widget, so there is nothing to free
    // here.
    if (!attach_native_widget(*w, view, widget, NativeArea::VisiblePart))
        return nullptr;
    auto native = std::make_unique<Native>();
    native->widget = widget;
    // The view may have become first responder before it had a widget; focus catches up here.
    if (view.m_is_first_responder)
        native->focus(true);
    return native;
}

// The pointer is already null if Qt deleted the widget with its canvas. The entry left in the
// widget registry is dropped at the next placement.
TextView::Native::~Native() {
    delete widget.data();
}

void TextView::Native::focus(bool on) {
    if (!widget)
        return;
    if (on) {
        widget->focusing = true;
        widget->setFocus(Qt::OtherFocusReason);
        widget->focusing = false;
        // Focus now rests here, so the input method is told to read the caret and text of this
        // view afresh.
        update();
    } else if (widget->window()->focusWidget() == widget) {
        if (QWidget* canvas = widget->parentWidget())
            canvas->setFocus(Qt::OtherFocusReason);
    }
}

// Without focus the input method is serving some other object, so it is left alone; commit keeps
// the same rule.
void TextView::Native::update() {
    if (widget && widget->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

void TextView::Native::commit() {
    if (widget && widget->hasFocus())
        QGuiApplication::inputMethod()->commit();
}

} // namespace plat
