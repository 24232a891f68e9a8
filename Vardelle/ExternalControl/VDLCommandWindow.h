#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Vardelle/ExternalControl/VDLCommandEntry.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class BitmapContext;
class View;
class Window;
} // namespace plat

// render_window: the main window drawn by the program itself into a PNG
// file, with the list of its layer-drawn panes and which of them came out
// as one flat colour. Main thread only.
namespace VDLCommandWindow {

inline constexpr int max_side = 8192;

// One pane: a view whose content lives in layers (the sidebar, the note
// list), held as long as the pane list lives.
struct Pane {
    QString name;
    std::shared_ptr<plat::View> view;
};

// What a drawing gives: the canvas, the content size it was drawn at
// (points), how it was made, one record per pane and the flat panes' names.
struct Rendering {
    std::shared_ptr<plat::BitmapContext> canvas;
    double width = 0;
    double height = 0;
    QString method;
    plat::ValueList panes;
    QStringList blank;
};

// The run of the catalogue entry: checks the arguments and the window,
// resizes when asked, then draws and writes on a later turn of the main
// queue. Refuses with VDLCommandError; later failures answer "ok": false.
void render_window(const VDLCommandArgs& args, VDLAnswer answer);

// The checked, standardized path of the PNG to write: absolute, ".png", in
// an existing folder reached through no symbolic link, and not naming
// anything but a regular file.
QString png_path(const QString& text);
// The sandbox sentence of path and write errors, or empty outside a sandbox.
QString sandbox_hint();

// `points` × `scale` to the nearest whole pixel, halves away from zero.
int pixel_length(double points, double scale);

// The panes of the main window's content view, depth first.
std::vector<Pane> panes(const plat::View& content_view);
// Whether the pixels of `rect` (pixels, top-left origin) hold one colour:
// red, green and blue each within 3 levels of the area's first pixel.
bool is_flat(plat::BitmapContext& canvas, plat::Rect rect);
// The content view drawn by the program at `scale`, panes that came out
// flat drawn again from their layers.
Rendering draw_by_app(plat::Window& window, plat::View& content_view, double scale);
// The window server's picture of the window (on X11, the window's own
// pixels on the server); refuses when there is none or it is one colour.
Rendering draw_by_window_server(plat::Window& window, plat::View& content_view, double scale);
// Refuses unless the window is where the window server can picture it:
// shown, not minimised, on a screen.
void check_on_screen(plat::Window& window);

// Writes through a temporary file beside `path`, mode 0600, renamed over it.
void write_png(const QByteArray& data, const QString& path);

} // namespace VDLCommandWindow
