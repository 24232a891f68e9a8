#pragma once

// Views that lie over the native widgets of the views below them. The
// window's canvas draws every view, and the native widgets it places over
// views (web pages, field editors) are drawn above the whole canvas: a view
// drawn over such a widget's view would not hide it. A cover takes its area
// from them: while it is in a window and shown, the native widgets of every
// other view of that window leave the part it covers (its own widgets, and
// its subviews', stay).

namespace plat {

class View;

// Makes `view` such a cover, or an ordinary view again. The cover is held
// weakly; the widgets follow at the window's next placement (every paint).
void set_covers_native_widgets(View& view, bool covers);

} // namespace plat
