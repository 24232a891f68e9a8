#pragma once

#include "Platform/Foundation/Geometry.h"

#include <vector>

namespace plat {
class Event;
class View;
} // namespace plat

// Arrow-cursor areas of the framework's views, exported for the
// application. Rectangles are in the coordinates of the view concerned.

// The list with `rect` cut out: rectangles that miss it stay whole; one that
// meets it becomes up to four pieces (the full-width strips before and after
// the intersection, then the strips to its left and right), empty pieces
// left out. An empty `rect` gives the list unchanged.
std::vector<plat::Rect> KLPRectsSubtracting(const std::vector<plat::Rect>& rects, plat::Rect rect);
// Whether the view is a text view or text field that is editable or selectable.
bool KLPIsTextInputView(const plat::View* view);
// Gives the arrow cursor to every part of the view's visible rectangle that
// no visible text input below it covers.
void KLPAddArrowCursorRects(plat::View& view);
// Sets the arrow cursor when the view under the event (hit-tested from the
// view's superview) is no text input and the cursor is not the arrow yet.
void KLPSetArrowCursorForEvent(plat::View& view, const plat::Event& event);
