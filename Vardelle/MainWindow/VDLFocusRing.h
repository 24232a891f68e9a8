#pragma once

#include "Platform/Foundation/Geometry.h"

namespace plat {
class GraphicsContext;
}

// The mark of the pane that has the keyboard focus (the sidebar or the note
// list; the editor shows its caret): a ring in the accent colour just inside
// the pane's bounds, drawn over its content.
namespace VDLFocusRing {
constexpr double width = 2;
void draw(plat::GraphicsContext& context, plat::Rect bounds);
} // namespace VDLFocusRing
