#pragma once

namespace plat {

// How many lines one step of a mouse wheel scrolls on this desktop (its
// "wheel scroll lines" setting; 3 where the desktop states none or without a
// window system). A wheel event without precise deltas reports steps: a
// scroll view moves by this many of its lines per step.
int desktopWheelScrollLines();

} // namespace plat
