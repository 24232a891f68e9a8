/*
 * Draws the main window's content view into a PNG file for the render_window command.
 * render_window checks the arguments, may resize the window, and puts a PendingRender on the main
 * queue; finish_render then lays out again, draws, writes the file and answers. draw_by_app lets
 * the views draw themselves and repairs panes that come out in one flat colour, while
 * draw_by_window_server accepts nothing but the window server's picture. Sizes are in points until
 * pixel_length turns them into pixels. Failures before the deferral are thrown to the caller;
 * later ones become an answer in finish_render.
 */
#include "Vardelle/ExternalControl/VDLCommandWindow.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Layers/LayerHostView.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowServer.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLShowNote.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/ViewKit/QVRViewController.h"
#include "Vardelle/ViewKit/VDLLayerContentView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <functional>

#include <sys/stat.h>

using plat::Rect;
using plat::Size;
using plat::ValueMap;

namespace VDLCommandWindow {

namespace {

const QString cmd = QStringLiteral("render_window");

// The command's name is put in front here because the dispatcher sends a VDLCommandError's text
// unchanged.
[[noreturn]] void refuse(const QString& message) {
    throw VDLCommandError{cmd + QStringLiteral(": ") + message};
}

QString curly(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

QString number(double value) {
    return QString::number(std::llround(value));
}

// Everything one render carries from the run to its deferred step.
struct PendingRender {
    // Owning pointers: the window and its view must outlive the delay between render_window and
    // finish_render.
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<plat::View> content_view;
    // In points; equal to the current size when the client gave neither width nor height.
    Size target;
    bool size_given = false;
    bool window_method = false;
    double scale = 2;
    QString path;
    bool resized = false;
    // The content size before the run. It is filled in for each render but reported only after a
    // resize, so that a client can ask for the old size again.
    Size previous;
    VDLAnswer answer;
};

// A rectangle of the content view in canvas pixels (top-left origin).
Rect pixel_rect(const plat::View& content_view, Rect rect, double scale) {
    // The bounds' origin is taken off first, as it need not be zero: with an origin at y 20 and
    // scale 2, a rectangle at y 70 lands on pixel row (70 - 20) * 2 = 100.
    const Rect b = content_view.bounds();
    return {(rect.x() - b.x()) * scale, (rect.y() - b.y()) * scale, rect.width() * scale,
            rect.height() * scale};
}

Rect visible_rect_in_content(const plat::View& view, const plat::View& content_view) {
    // visibleRect is in the view's own coordinates, so it has to be converted before it can be
    // compared with other views.
    return content_view.convertRect_fromView(view.visibleRect(), &view);
}

// The part of a pane that is_flat examines. The inset by scale pixels is one point on each side,
// so a thin border or a half-covered edge pixel cannot make an empty pane pass as drawn.
Rect test_rect(const Pane& pane, const plat::View& content_view, double scale) {
    return pixel_rect(content_view, visible_rect_in_content(*pane.view, content_view), scale)
        .inset(scale, scale);
}

// The alpha is forced to 1, so the canvas is opaque and see-through parts of a view show the
// window's colour. White serves when the system colour has no components.
plat::Color background_color(const plat::Window& window) {
    const bool dark = window.effectiveAppearance() == plat::Appearance::Dark;
    const auto rgba = plat::Color::system(plat::SystemColor::WindowBackground).rgba(dark);
    if (!rgba)
        return plat::Color::srgb(1, 1, 1, 1);
    return plat::Color::srgb(rgba->red, rgba->green, rgba->blue, 1);
}

// Looks at the view's own state only; a hidden parent is not noticed here. The walk in panes
// handles that by not descending into such a parent.
bool visible_enough(const plat::View& view) {
    return !view.isHidden() && view.alphaValue() > 0.01;
}

// The view drawn as the window draws it, at `scale`; none when empty.
std::shared_ptr<plat::BitmapContext> cache_display_image(plat::View& view, double scale) {
    const Rect bounds = view.bounds();
    const int w = pixel_length(bounds.width(), scale);
    const int h = pixel_length(bounds.height(), scale);
    if (w < 1 || h < 1)
        return nullptr;
    auto bitmap = std::make_shared<plat::BitmapContext>(w, h, scale);
    view.cacheDisplayInRect(bounds, *bitmap);
    return bitmap;
}

// A canvas of the exact pixel size, filled with the window's background.
std::shared_ptr<plat::BitmapContext> make_canvas(int pixel_width, int pixel_height, double scale,
                                                 const plat::Color& fill) {
    auto canvas = std::make_shared<plat::BitmapContext>(pixel_width, pixel_height, scale);
    plat::GraphicsContext& context = canvas->context();
    context.setFillColor(fill);
    context.fillRect({0, 0, canvas->size().width, canvas->size().height});
    return canvas;
}

// The views drawn over a pane: its own visible subviews, then at each level
// up to the content view the siblings that come after it.
std::vector<std::shared_ptr<plat::View>> views_above(plat::View& pane_view, const plat::View& content_view) {
    // The result is in drawing order, lowest first. For a content view with the children A, P, B
    // and the pane P it holds P's visible subviews and then B; A lies below and is left out.
    std::vector<std::shared_ptr<plat::View>> above;
    for (const auto& subview : pane_view.subviews())
        if (visible_enough(*subview))
            above.push_back(subview);
    const plat::View* current = &pane_view;
    while (current != &content_view && current->superview()) {
        const auto& siblings = current->superview()->subviews();
        bool after = false;
        // The flag is raised after the test, so current itself is not added, only the siblings
        // behind it in the list.
        for (const auto& sibling : siblings) {
            if (after && visible_enough(*sibling))
                above.push_back(sibling);
            if (sibling.get() == current)
                after = true;
        }
        current = current->superview();
    }
    return above;
}

// Draws a flat pane again from its layer tree, then the views above it,
// each clipped to the pane's visible part. False when the pane has no
// layer to draw.
bool redraw_from_layers(const Pane& pane, plat::View& content_view, plat::BitmapContext& canvas,
                        double scale) {
    // Returning false, here or for a size out of range, leaves the canvas untouched: the pane
    // keeps its first drawing and stays flagged.
    auto* host = dynamic_cast<plat::LayerHostView*>(pane.view.get());
    if (!host || !host->layer())
        return false;
    const Rect bounds = host->bounds();
    const int w = pixel_length(bounds.width(), scale);
    const int h = pixel_length(bounds.height(), scale);
    if (w < 1 || h < 1 || w > max_side || h > max_side)
        return false;
    plat::BitmapContext layers(w, h, scale);
    plat::renderInContext(*host->layer(), layers.context());
    const plat::Image image = layers.image();

    const Rect visible = visible_rect_in_content(*host, content_view);
    const Rect placed = content_view.convertRect_fromView(bounds, host);
    const Rect origin = content_view.bounds();
    // Drawing on the canvas is in points, so only the origin is subtracted. pixel_rect also
    // multiplies by the scale, because pixelAt counts pixels.
    const auto in_canvas = [&](Rect r) { return r.offset(-origin.x(), -origin.y()); };
    plat::GraphicsContext& context = canvas.context();
    // The clip must not outlast this pane, or the next pane's redraw would be cut to it as well.
    context.saveGState();
    context.clipToRect(in_canvas(visible));
    context.drawImage(image, in_canvas(placed));
    // The layer image has just covered whatever the first pass drew over the pane, so those views
    // are drawn once more on top.
    for (const auto& view : views_above(*host, content_view)) {
        const Rect frame = content_view.convertRect_fromView(view->bounds(), view.get());
        if (!frame.intersects(visible))
            continue;
        if (const auto drawn = cache_display_image(*view, scale))
            context.drawImage(drawn->image(), in_canvas(frame));
    }
    context.restoreGState();
    return true;
}

std::vector<bool> flat_flags(const std::vector<Pane>& list, const plat::View& content_view,
                             plat::BitmapContext& canvas, double scale) {
    // One flag per pane in the order of the list; draw_by_app compares several such results by
    // index, so they must come from the same list.
    std::vector<bool> flags;
    for (const Pane& pane : list)
        flags.push_back(is_flat(canvas, test_rect(pane, content_view, scale)));
    return flags;
}

// The window server's picture of the content view's area of a shown
// window; none where the desktop layer gives no picture.
std::optional<plat::Image> window_server_content(plat::Window& window) {
    if (!window.isVisible() || window.windowNumber() <= 0)
        return std::nullopt;
    std::optional<plat::Image> picture = plat::window_server_image(window);
    if (!picture || picture->pixel_width() < 1 || picture->pixel_height() < 1)
        return std::nullopt;
    return picture;
}

// Contains the command's name already. Callers throw it directly, since refuse would add the name
// a second time.
QString on_screen_message(const QString& reason) {
    return cmd + QStringLiteral(": method \"window\" needs the window on screen (") + reason +
           QStringLiteral(").");
}

void check_content_size(const plat::Window& window, Size target) {
    if (window.isFullScreen())
        refuse(
            QStringLiteral("the main window is in full screen; leave full screen to give it a size, or leave "
                           "out width and height."));
    // minSize and maxSize measure the whole frame, while the client's size is that of the content.
    // A minimum frame of 600 × 428 with a 28-point title bar allows a content of 600 × 400.
    const Size min = window.contentRectForFrameRect({{0, 0}, window.minSize()}).size;
    // Half a point of tolerance absorbs fractional limits. The message rounds the minimum up, and
    // the maximum below is rounded down, so the size it names is one that passes.
    if (target.width < min.width - 0.5 || target.height < min.height - 0.5)
        refuse(QStringLiteral("the main window cannot be smaller than %1 × %2 points.")
                   .arg(QString::number(std::ceil(min.width)), QString::number(std::ceil(min.height))));
    // The maximum is enforced only if both of its sides lie between 0 and 100000. If the window
    // ends up at another size than asked for, finish_render notices.
    const Size max = window.contentRectForFrameRect({{0, 0}, window.maxSize()}).size;
    if (max.width > 0 && max.height > 0 && max.width < 100000 && max.height < 100000 &&
        (target.width > max.width + 0.5 || target.height > max.height + 0.5))
        refuse(QStringLiteral("the main window cannot be larger than %1 × %2 points.")
                   .arg(QString::number(std::trunc(max.width)), QString::number(std::trunc(max.height))));
}

// Guards the bitmap allocations. A side that is not a number or is far too large arrives from
// pixel_length as max_side * 64 and fails the upper bound; negative ones fail the lower.
void check_pixel_size(Size size, double scale) {
    const int w = pixel_length(size.width, scale);
    const int h = pixel_length(size.height, scale);
    if (w < 1 || h < 1 || w > max_side || h > max_side)
        refuse(QStringLiteral("%1 × %2 pixels; each side must be 1…%3 (lower the scale or the size).")
                   .arg(w)
                   .arg(h)
                   .arg(max_side));
}

void lay_out(plat::Window& window, plat::View& content_view) {
    window.layoutIfNeeded();
    content_view.layoutSubtreeIfNeeded();
}

// width and height are points, pixel_width and pixel_height are the canvas: 800 points at scale 2
// give 1600 pixels. No ok is set, so the dispatcher adds true.
ValueMap finish_answer(const PendingRender& pending, const Rendering& rendering, qsizetype bytes) {
    ValueMap answer{{QStringLiteral("path"), pending.path},
                    {QStringLiteral("width"), rendering.width},
                    {QStringLiteral("height"), rendering.height},
                    {QStringLiteral("scale"), pending.scale},
                    {QStringLiteral("pixel_width"), rendering.canvas->pixelsWide()},
                    {QStringLiteral("pixel_height"), rendering.canvas->pixelsHigh()},
                    {QStringLiteral("bytes"), qint64(bytes)},
                    {QStringLiteral("method"), rendering.method},
                    {QStringLiteral("panes"), rendering.panes},
                    {QStringLiteral("resized"), pending.resized},
                    {QStringLiteral("window_visible"), pending.window->isVisible()}};
    if (pending.resized) {
        answer.insert(QStringLiteral("previous_width"), pending.previous.width);
        answer.insert(QStringLiteral("previous_height"), pending.previous.height);
    }
    // blank and warning exist only if a pane came out flat. With method "window" the window is on
    // screen already, so the hint does not advise showing it.
    if (!rendering.blank.isEmpty()) {
        plat::ValueList names;
        for (const QString& name : rendering.blank)
            names.append(name);
        answer.insert(QStringLiteral("blank"), names);
        const QString hint =
            pending.window_method
                ? QStringLiteral("an empty list is flat")
                : QStringLiteral("an empty list is flat; otherwise show the window and render again");
        answer.insert(QStringLiteral("warning"), QStringLiteral("these panes came out as one flat colour: ") +
                                                     rendering.blank.join(QStringLiteral(", ")) +
                                                     QStringLiteral(" (") + hint + QStringLiteral(")."));
    }
    return answer;
}

// Runs after the dispatcher's own try block has ended, so nothing may escape: each error caught
// here becomes an answer with ok set to false, and the client need not wait for the time-out.
void finish_render(const PendingRender& pending) {
    try {
        plat::View& content_view = *pending.content_view;
        lay_out(*pending.window, content_view);
        const Size now = content_view.bounds().size;
        // Setting a size does not guarantee it. If 900 × 600 was asked for and the content is 900
        // × 580, the render is refused rather than delivered in the wrong size.
        if (pending.size_given && (std::abs(now.width - pending.target.width) > 0.5 ||
                                   std::abs(now.height - pending.target.height) > 0.5))
            refuse(QStringLiteral("the main window is %1 × %2 points, not the %3 × %4 asked for.")
                       .arg(number(now.width), number(now.height), number(pending.target.width),
                            number(pending.target.height)));
        // The size may have changed since the run: the caps hold for what
        // is drawn now.
        check_pixel_size(now, pending.scale);
        const Rendering rendering = pending.window_method
                                        ? draw_by_window_server(*pending.window, content_view, pending.scale)
                                        : draw_by_app(*pending.window, content_view, pending.scale);
        const QByteArray data = rendering.canvas->pngData();
        if (data.isEmpty())
            refuse(QStringLiteral("the PNG could not be encoded."));
        // Throws on failure, so a successful answer is sent only once the file has been written.
        write_png(data, pending.path);
        pending.answer(finish_answer(pending, rendering, data.size()));
    } catch (const VDLCommandError& error) {
        pending.answer({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error.message}});
    } catch (const std::exception& error) {
        pending.answer(
            {{QStringLiteral("ok"), false},
             {QStringLiteral("error"), cmd + QStringLiteral(": ") + QString::fromUtf8(error.what())}});
    }
}

} // namespace

// Points to whole pixels, always within int: 100.25 points at scale 2 are 200.5 and become 201.
// Results of -1 or less all turn into -1, which callers reject with their test for less than 1.
int pixel_length(double points, double scale) {
    const double pixels = std::round(points * scale); // halves away from zero
    // Written as a negation so that NaN, for which each comparison is false, takes this branch too
    // and never reaches the cast to int.
    if (!(pixels < double(max_side) * 64))
        return max_side * 64;
    return pixels > -1 ? int(pixels) : -1;
}

QString sandbox_hint() {
    // A Flatpak sandbox names the application in the environment; its own
    // folder under ~/.var/app is one that both sides see.
    const QString app_id = qEnvironmentVariable("FLATPAK_ID");
    if (app_id.isEmpty())
        return {};
    return QStringLiteral(
               " Larkspan runs in a Flatpak sandbox and sees only the folders it was given; it can "
               "write inside its own, e.g. ") +
           QDir::homePath() + QStringLiteral("/.var/app/") + app_id + QStringLiteral(".");
}

QString png_path(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'/'))
        refuse(QStringLiteral("\"path\" must be an absolute path (it starts with /; ~ is not expanded)."));
    // Resolves "." and ".." in the text alone: /a/b/../c.png becomes /a/c.png. The comparison with
    // the canonical folder below needs this form, or a plain folder written that way would look
    // like a link.
    const QString path = QDir::cleanPath(trimmed);
    const QFileInfo info(path);
    if (info.suffix().toLower() != QLatin1String("png"))
        refuse(QStringLiteral("\"path\" must end in .png."));
    const QString folder = info.absolutePath();
    const QFileInfo folder_info(folder);
    if (!folder_info.exists() || !folder_info.isDir())
        refuse(QStringLiteral("the folder ") + curly(folder) + QStringLiteral(" does not exist.") +
               sandbox_hint());
    // A link on the way could lead the file anywhere the link's owner
    // chose: only a folder reached without links is written into.
    if (folder_info.canonicalFilePath() != folder)
        refuse(QStringLiteral("the folder ") + curly(folder) +
               QStringLiteral(" is or lies under a symbolic link; give the folder's real path."));
    // lstat examines the last component itself, so a symbolic link at the path is refused and not
    // followed. An existing regular file passes and is replaced; if lstat fails, as for a new
    // file, the path passes too.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        refuse(curly(path) + QStringLiteral(" exists and is not a regular file; it is left as it is."));
    return path;
}

std::vector<Pane> panes(const plat::View& content_view) {
    // The note list's own view: everything inside it is the list.
    std::shared_ptr<plat::View> list_root;
    // Without a loaded controller this stays empty, and the list's views are then reported under
    // their class names.
    if (const auto main = main_window().controller; main && main->message_view_controller())
        list_root = main->message_view_controller()->pane_controller().view();
    std::vector<Pane> found;
    const std::function<void(const std::shared_ptr<plat::View>&)> walk =
        [&](const std::shared_ptr<plat::View>& view) {
            // Leaves out the whole subtree, as the children of a hidden view do not show either.
            if (!visible_enough(*view))
                return;
            // A pane may lie inside another, as the walk goes on below a match. Names can repeat:
            // several matching views inside the note list are all called note_list.
            if (dynamic_cast<VDLLayerContentView*>(view.get()) && !view->visibleRect().empty()) {
                QString name;
                if (dynamic_cast<VDLSidebarView*>(view.get()))
                    name = QStringLiteral("sidebar");
                else if (list_root && (view == list_root || view->isDescendantOf(list_root.get())))
                    name = QStringLiteral("note_list");
                else
                    name = view->class_name();
                found.push_back({name, view});
            }
            for (const auto& subview : view->subviews())
                walk(subview);
        };
    // Starts at the children, so the content view itself is never listed as a pane.
    for (const auto& subview : content_view.subviews())
        walk(subview);
    return found;
}

bool is_flat(plat::BitmapContext& canvas, Rect rect) {
    // Cutting to the canvas keeps pixelAt within range.
    const Rect r =
        rect.integral().intersected({0, 0, double(canvas.pixelsWide()), double(canvas.pixelsHigh())});
    // With nothing to examine the answer is "not flat", so a tiny or outlying pane raises no
    // warning.
    if (r.empty() || r.width() < 1 || r.height() < 1)
        return false;
    const int x0 = int(r.min_x());
    const int y0 = int(r.min_y());
    const int x1 = int(r.max_x());
    const int y1 = int(r.max_y());
    // Each pixel is compared with the top left one, not with its neighbour, so a slow gradient
    // still counts as content. A difference of up to 3 per channel passes: against 0x202020,
    // 0x232323 is flat and 0x242424 is not. The top byte is not compared.
    const std::uint32_t reference = canvas.pixelAt(x0, y0);
    const auto channel = [](std::uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t pixel = canvas.pixelAt(x, y);
            for (int shift : {16, 8, 0})
                if (std::abs(channel(pixel, shift) - channel(reference, shift)) > 3)
                    return false;
        }
    return true;
}

Rendering draw_by_app(plat::Window& window, plat::View& content_view, double scale) {
    Rendering rendering;
    rendering.width = content_view.bounds().width();
    rendering.height = content_view.bounds().height();
    const int w = pixel_length(rendering.width, scale);
    const int h = pixel_length(rendering.height, scale);
    const auto cached = w >= 1 && h >= 1 ? cache_display_image(content_view, scale) : nullptr;
    if (!cached)
        refuse(QStringLiteral("no memory for a %1 × %2 image.").arg(w).arg(h));
    // The view's image is laid over an opaque background, not used directly, so its transparent
    // parts take the window's colour.
    rendering.canvas = make_canvas(w, h, scale, background_color(window));
    rendering.canvas->context().drawImage(
        cached->image(), {0, 0, rendering.canvas->size().width, rendering.canvas->size().height});
    rendering.method = QStringLiteral("cacheDisplay");

    // Collected once, so that index i means the same pane in first, final_flags and third.
    const std::vector<Pane> list = panes(content_view);
    const std::vector<bool> first = flat_flags(list, content_view, *rendering.canvas, scale);
    std::vector<bool> final_flags = first;
    if (std::find(first.begin(), first.end(), true) != first.end()) {
        bool drawn = false;
        // The redraw stands to the left of "|| drawn" on purpose: the other way round, the first
        // success would short-circuit the rest and leave later flat panes undrawn.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (first[i])
                drawn = redraw_from_layers(list[i], content_view, *rendering.canvas, scale) || drawn;
        if (drawn)
            rendering.method = QStringLiteral("cacheDisplay+renderInContext");
        // All panes are tested again, since a redraw also paints the views above its pane and may
        // change what a neighbour shows.
        final_flags = flat_flags(list, content_view, *rendering.canvas, scale);
        // The last resort: the window server's picture, kept only when it
        // leaves fewer panes flat.
        const auto still_flat = [](const std::vector<bool>& flags) {
            return std::count(flags.begin(), flags.end(), true);
        };
        if (still_flat(final_flags) > 0 && !plat::window_is_minimized(window))
            if (const std::optional<plat::Image> picture = window_server_content(window)) {
                // Drawn on a canvas of its own, so the app's drawing is still there if the picture
                // turns out no better.
                auto second = make_canvas(w, h, scale, background_color(window));
                second->context().drawImage(*picture, {0, 0, second->size().width, second->size().height});
                std::vector<bool> third = flat_flags(list, content_view, *second, scale);
                // Strictly fewer: with two flat panes left, a picture that also has two is
                // dropped, one with a single flat pane replaces the canvas, flags and method
                // together.
                if (still_flat(third) < still_flat(final_flags)) {
                    rendering.canvas = second;
                    final_flags = std::move(third);
                    rendering.method = QStringLiteral("CGWindowListCreateImage");
                }
            }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // blank describes the final canvas, blank_with_cacheDisplay the first pass; true only in
        // the second means that a later step filled the pane. bool() turns the vector<bool> proxy
        // into a plain value for the map.
        rendering.panes.append(ValueMap{{QStringLiteral("name"), list[i].name},
                                        {QStringLiteral("blank"), bool(final_flags[i])},
                                        {QStringLiteral("blank_with_cacheDisplay"), bool(first[i])}});
        if (final_flags[i])
            rendering.blank << list[i].name;
    }
    return rendering;
}

// Called twice: by render_window before a resize, so that a refusal leaves the window as it was,
// and again at drawing time, because the window may have been hidden or minimized during the
// delay.
void check_on_screen(plat::Window& window) {
    if (plat::window_is_minimized(window))
        throw VDLCommandError{on_screen_message(QStringLiteral("the main window is minimized"))};
    if (!window.isVisible() || window.windowNumber() <= 0)
        throw VDLCommandError{on_screen_message(QStringLiteral("the main window is not shown"))};
    if (!plat::window_is_on_screen(window))
        throw VDLCommandError{on_screen_message(QStringLiteral("the main window is off screen"))};
}

Rendering draw_by_window_server(plat::Window& window, plat::View& content_view, double scale) {
    check_on_screen(window);
    Rendering rendering;
    rendering.width = content_view.bounds().width();
    rendering.height = content_view.bounds().height();
    const std::optional<plat::Image> picture = window_server_content(window);
    if (!picture)
        throw VDLCommandError{on_screen_message(QStringLiteral("the window server gave no image of it"))};
    const int w = pixel_length(rendering.width, scale);
    const int h = pixel_length(rendering.height, scale);
    if (w < 1 || h < 1)
        refuse(QStringLiteral("no memory for a %1 × %2 image.").arg(w).arg(h));
    rendering.canvas = make_canvas(w, h, scale, background_color(window));
    // The picture is stretched to the canvas whatever its own pixel size: one 1600 pixels wide,
    // for 800 points at scale 1, is reduced to 800.
    rendering.canvas->context().drawImage(
        *picture, {0, 0, rendering.canvas->size().width, rendering.canvas->size().height});
    // A wholly flat picture is refused and no file is written; single flat panes below only lead
    // to a warning.
    if (is_flat(*rendering.canvas, {0, 0, double(w), double(h)}))
        throw VDLCommandError{on_screen_message(QStringLiteral("the window server's image of it is blank"))};
    rendering.method = QStringLiteral("CGWindowListCreateImage");
    const std::vector<Pane> list = panes(content_view);
    const std::vector<bool> flags = flat_flags(list, content_view, *rendering.canvas, scale);
    for (std::size_t i = 0; i < list.size(); ++i) {
        rendering.panes.append(
            ValueMap{{QStringLiteral("name"), list[i].name}, {QStringLiteral("blank"), bool(flags[i])}});
        if (flags[i])
            rendering.blank << list[i].name;
    }
    return rendering;
}

void write_png(const QByteArray& data, const QString& path) {
    // The picture may show notes: only the user may read it.
    const auto written = plat::FileManager::write_data_atomically(path, data, 0600);
    if (!written)
        refuse(QStringLiteral("cannot write ") + curly(path) + QStringLiteral(": ") +
               written.error().description + sandbox_hint());
}

void render_window(const VDLCommandArgs& args, VDLAnswer answer) {
    PendingRender pending;
    pending.path = png_path(args.required_string(QStringLiteral("path")));
    // Both are optional, and a value outside 1 to max_side is not accepted.
    const auto width = args.integer(QStringLiteral("width"), 1, max_side);
    const auto height = args.integer(QStringLiteral("height"), 1, max_side);
    pending.scale = args.number(QStringLiteral("scale"), 0.5, 4).value_or(2.0);
    pending.window_method =
        args.one_of(QStringLiteral("method"), {QStringLiteral("auto"), QStringLiteral("window")})
            .value_or(QStringLiteral("auto")) == QLatin1String("window");

    const VDLMainWindow main = main_window();
    pending.window = main.window;
    pending.content_view = main.window ? main.window->contentView() : nullptr;
    if (!main.controller || !pending.window || !pending.content_view)
        refuse(QStringLiteral("the main window is not loaded."));
    if (pending.window_method)
        check_on_screen(*pending.window);

    const Size current = pending.content_view->bounds().size;
    pending.previous = current;
    pending.target = current;
    pending.size_given = width || height;
    if (pending.size_given) {
        // A side left out keeps its current length: width 1200 for a window of 1000 × 700 gives
        // 1200 × 700.
        pending.target = {width ? double(*width) : current.width, height ? double(*height) : current.height};
        check_content_size(*pending.window, pending.target);
        // The picture's size is known before the window changes: a refused
        // size leaves the window as it was.
        check_pixel_size(pending.target, pending.scale);
        // Differences of up to a quarter point are ignored, so asking for 1000 at a width of
        // 1000.1 does not touch the window or report a resize.
        if (std::abs(pending.target.width - current.width) > 0.25 ||
            std::abs(pending.target.height - current.height) > 0.25) {
            pending.window->setContentSize(pending.target);
            pending.resized = true;
        }
    }
    lay_out(*pending.window, *pending.content_view);
    // Layout can change the size, and without a given size nothing has been checked yet.
    check_pixel_size(pending.content_view->bounds().size, pending.scale);
    // Moved only after the last check: a refusal thrown above is answered by the dispatcher's
    // catch, not through this callback.
    pending.answer = std::move(answer);
    // Returning to the main queue lets the window process its pending work, with more time after a
    // resize. Reading resized here is unaffected by the move in the next argument, whichever is
    // evaluated first, because moving a bool leaves its value.
    plat::MainQueue::shared().after_seconds(pending.resized ? 0.5 : 0.05,
                                            [pending = std::move(pending)] { finish_render(pending); });
}

} // namespace VDLCommandWindow
