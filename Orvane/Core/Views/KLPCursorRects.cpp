/*
 * Works out where a view shows the arrow cursor by starting from its visible rectangle and cutting
 * out each text input below it. What remains is registered as cursor rectangles. A second route
 * handles single mouse events by hit-testing the pointer position, and both routes use the same
 * test for what counts as a text input.
 */
#include "Orvane/Core/Views/KLPCursorRects.h"

#include "Platform/UI/Cursor.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

namespace {

bool has_area(plat::Rect r) {
    return r.width() > 0 && r.height() > 0;
}

// Rectangles that merely share an edge give an empty result, since x1 equals x0 or y1 equals y0
// there.
plat::Rect intersection(plat::Rect a, plat::Rect b) {
    const double x0 = std::max(a.min_x(), b.min_x());
    const double y0 = std::max(a.min_y(), b.min_y());
    const double x1 = std::min(a.max_x(), b.max_x());
    const double y1 = std::min(a.max_y(), b.max_y());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Walks the tree depth first. A hidden view is skipped with its whole subtree, and a text input is
// not searched further because its bounds are cut out as a whole.
void collect_text_inputs(const plat::View& view, std::vector<const plat::View*>& inputs) {
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden())
            continue;
        if (KLPIsTextInputView(subview.get()))
            inputs.push_back(subview.get());
        else
            collect_text_inputs(*subview, inputs);
    }
}

} // namespace

std::vector<plat::Rect> KLPRectsSubtracting(const std::vector<plat::Rect>& rects, plat::Rect rect) {
    if (!has_area(rect))
        return rects;
    std::vector<plat::Rect> result;
    for (const plat::Rect& r : rects) {
        const plat::Rect i = intersection(r, rect);
        if (!has_area(i)) {
            result.push_back(r);
            continue;
        }
        const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
        // The pieces never overlap. Cutting {20, 30, 40, 10} from {0, 0, 100, 100} gives {0, 0,
        // 100, 30}, {0, 40, 100, 60}, {0, 30, 20, 10} and {60, 30, 40, 10}: 9600 of 10000 square
        // units, with the 400 of the cut missing.
        const plat::Rect pieces[] = {
            {x, y, w, i.y() - y},
            {x, i.max_y(), w, y + h - i.max_y()},
            {x, i.y(), i.x() - x, i.height()},
            {i.max_x(), i.y(), x + w - i.max_x(), i.height()},
        };
        for (const plat::Rect& piece : pieces)
            if (has_area(piece))
                result.push_back(piece);
    }
    return result;
}

// Null gives false, as dynamic_cast of a null pointer yields null.
bool KLPIsTextInputView(const plat::View* view) {
    if (const auto* text_view = dynamic_cast<const plat::TextView*>(view))
        return text_view->isEditable() || text_view->isSelectable();
    if (const auto* field = dynamic_cast<const plat::TextField*>(view))
        return field->isEditable() || field->isSelectable();
    return false;
}

void KLPAddArrowCursorRects(plat::View& view) {
    const plat::Rect visible = view.visibleRect();
    if (!has_area(visible))
        return;
    std::vector<const plat::View*> inputs;
    collect_text_inputs(view, inputs);
    std::vector<plat::Rect> rects{visible};
    // Each input's bounds are converted to this view's coordinates first, because inputs may sit
    // several levels down. Each cut works on what the previous ones left.
    for (const plat::View* input : inputs)
        rects = KLPRectsSubtracting(rects, view.convertRect_fromView(input->bounds(), input));
    for (const plat::Rect& r : rects)
        view.addCursorRect(r, plat::Cursor::arrowCursor());
}

void KLPSetArrowCursorForEvent(plat::View& view, const plat::Event& event) {
    plat::Point point = event.locationInWindow();
    // hitTest expects a point in the superview's coordinates; a view without a superview gets the
    // window point as it is.
    if (plat::View* superview = view.superview())
        point = superview->convertPoint_fromView(point, nullptr);
    plat::View* hit = view.hitTest(point);
    if (hit && !KLPIsTextInputView(hit) && plat::Cursor::currentCursor() != plat::Cursor::arrowCursor())
        plat::Cursor::arrowCursor().set();
}
