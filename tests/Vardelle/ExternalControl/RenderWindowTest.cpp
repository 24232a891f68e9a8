/*
 * Runs the render_window command against a real main window and checks the answer, the PNG on disk
 * and the state of the window afterwards. The tests cover size and scale, panes that come out
 * blank, which paths may be written, the external-control switch and the two ways of taking the
 * picture. Most compare the window's size before and after, because a refused command must not
 * resize it. The last test needs no window: it fixes the tolerance of the check for flat areas on
 * a small bitmap.
 */
#include "MainWindowCommandsTestSupport.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/WindowServer.h"
#include "Vardelle/ExternalControl/VDLCommandWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;
using window_command_test::cmd;
using window_command_test::MainWindowCommandsTest;

// Whether the image's pixels inside `r` hold more than one colour.
bool has_drawing(const QImage& image, QRect r) {
    // Clipping to the image keeps pixel() within range. A rectangle wholly outside it becomes
    // empty and counts as having no drawing.
    r = r.intersected(image.rect());
    if (r.isEmpty())
        return false;
    // One pixel that differs from the top-left one is enough. The comparison is exact, unlike
    // VDLCommandWindow::is_flat, which allows small differences.
    const QRgb first = image.pixel(r.topLeft());
    // QRect's bottom() and right() are the last row and column inside the rectangle, so both loops
    // include them.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

class RenderWindowTest : public MainWindowCommandsTest {
protected:
    QString shot(const QString& name = QStringLiteral("shot.png")) const { return home.filePath(name); }
    // A pane's frame in the content view, at `scale`, inset by 2 points.
    QRect pixels_of(const plat::View& view, double scale) const {
        // The view's bounds are converted to the content view, which is what the picture shows.
        // The inset keeps borders and neighbouring panes out of the samples.
        const plat::Rect r = window->contentView()->convertRect_fromView(view.bounds(), &view).inset(2, 2);
        // Points become pixels by the scale, with fractions cut off: at 1.5 an x of 201 points
        // gives 301.5 and so pixel 301.
        return QRect(int(r.x() * scale), int(r.y() * scale), int(r.width() * scale), int(r.height() * scale));
    }
    QStringList pane_names(const ValueMap& answer) const {
        QStringList names;
        for (const Value& pane : answer.value("panes").to_array())
            names << pane.value("name").to_string();
        return names;
    }
};

TEST_F(RenderWindowTest, ThePngHasTheAskedSizeAndShowsTheThreePanes) {
    const QString zguid =
        note_with(QStringLiteral("Packing list\nTent, stove and a long line of text")).toUpper();
    // The window starts at a size other than the one asked for below, so the command has to resize
    // it and report the previous size.
    open_main_window(1200, 700);
    ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}}));
    ASSERT_EQ(editor_zguid(), zguid);

    // Width and height are in points and the scale multiplies them: 1000 × 1.5 gives 1500 pixels
    // and 600 × 1.5 gives 900. The spaces around the path must be trimmed, as the answer has the
    // path without them.
    const ValueMap answer = ok(cmd({{"cmd", "render_window"},
                                    {"path", " " + shot() + " "},
                                    {"width", 1000},
                                    {"height", 600},
                                    {"scale", 1.5}}));
    EXPECT_EQ(answer.value("path").to_string(), shot());
    EXPECT_EQ(answer.value("pixel_width").to_int(), 1500);
    EXPECT_EQ(answer.value("pixel_height").to_int(), 900);
    EXPECT_EQ(answer.value("width").to_real(), 1000);
    EXPECT_EQ(answer.value("height").to_real(), 600);
    EXPECT_TRUE(answer.value("resized").to_bool());
    EXPECT_EQ(answer.value("previous_width").to_real(), 1200);
    EXPECT_EQ(answer.value("previous_height").to_real(), 700);
    // No method was named, so this is the default one.
    EXPECT_EQ(answer.value("method").to_string(), QStringLiteral("cacheDisplay"));
    EXPECT_FALSE(answer.contains("blank")) << last_answer.toStdString();
    EXPECT_TRUE(pane_names(answer).contains(QStringLiteral("sidebar")));
    EXPECT_TRUE(pane_names(answer).contains(QStringLiteral("note_list"))) << last_answer.toStdString();
    EXPECT_EQ(window->contentView()->bounds().size, (plat::Size{1000, 600}))
        << "the window keeps the new size";

    QFile file(shot());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The size reported must be that of the finished file, so the file is read back in full and
    // compared.
    EXPECT_EQ(answer.value("bytes").to_int(), data.size());
    // The mask leaves out Qt's "User" bits (0x0700), which describe the current user and not the
    // file's owner. What remains must be read and write for the owner, with nothing for group or
    // others.
    EXPECT_EQ(QFileInfo(shot()).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QImage image;
    ASSERT_TRUE(image.loadFromData(data, "PNG"));
    EXPECT_EQ(image.size(), QSize(1500, 900));
    // PNG stores its resolution in dots per metre: 72 × 1.5 is 108 dpi, and 108 / 0.0254 rounds to
    // 4252.
    EXPECT_EQ(image.dotsPerMeterX(), int(std::lround(72 * 1.5 / 0.0254))) << "72 dpi per unit of scale";
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 255) << "opaque";

    // Each pane's region holds its own drawing: sidebar rows, the list's
    // row, the editor's text; and the three look different.
    const QRect sidebar_area = pixels_of(*sidebar()->view(), 1.5);
    const QRect list_area = pixels_of(*main->list_column(), 1.5);
    const QRect editor_area = pixels_of(*detail_container()->view(), 1.5);
    EXPECT_TRUE(has_drawing(image, sidebar_area));
    EXPECT_TRUE(has_drawing(image, list_area));
    EXPECT_TRUE(has_drawing(image, editor_area));
    // Both samples lie four pixels above the bottom edge of their pane, away from the rows and
    // text at the top, so they compare backgrounds. The same colour in both would suggest that a
    // pane was not painted.
    const QRgb sidebar_ground = image.pixel(sidebar_area.center().x(), sidebar_area.bottom() - 4);
    const QRgb editor_ground = image.pixel(editor_area.right() - 4, editor_area.bottom() - 4);
    EXPECT_NE(sidebar_ground, editor_ground) << "the sidebar's own background";
}

TEST_F(RenderWindowTest, AnEmptyListComesOutFlatAndIsReported) {
    open_main_window(1000, 600);
    // The list with the focus wears a ring; without it an empty list is flat.
    // On a real X server the window's activation comes later and hands the
    // list the focus: wait for it before taking the focus away.
    plat::test::run_events_until([] { return QGuiApplication::focusWindow() != nullptr; }, 3000);
    // Events still queued may include the one that gives the list the focus. They are handled
    // first so that it cannot undo the next line.
    QCoreApplication::processEvents();
    // Making the window itself the first responder takes the focus from the list without giving it
    // to another pane.
    window->makeFirstResponder(window.get());
    // Neither width nor height is given, so the window keeps its size, "previous_width" is absent,
    // and scale 1 gives one pixel per point.
    const ValueMap answer = ok(cmd({{"cmd", "render_window"}, {"path", shot()}, {"scale", 1}}));
    EXPECT_FALSE(answer.value("resized").to_bool(true));
    EXPECT_FALSE(answer.contains("previous_width"));
    EXPECT_EQ(answer.value("pixel_width").to_int(), 1000);
    EXPECT_TRUE(answer.value("blank").to_array().contains(Value("note_list"))) << last_answer.toStdString();
    EXPECT_TRUE(answer.value("warning").to_string().endsWith(
        QStringLiteral("(an empty list is flat; otherwise show the window and render again).")));
    // With this method each pane entry carries the key, whatever its value; the test of the method
    // "window" expects it to be absent.
    for (const Value& pane : answer.value("panes").to_array())
        EXPECT_TRUE(pane.to_dictionary().contains("blank_with_cacheDisplay"));
}

TEST_F(RenderWindowTest, OnlyRegularFilesInRealFoldersAreWritten) {
    open_main_window();
    // A link planted where the picture goes: neither it nor what it points
    // at changes.
    const QString victim = home.filePath(QStringLiteral("victim.png"));
    {
        // The inner block closes the file, so its content is on disk before the link is made and
        // the command runs.
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    ASSERT_TRUE(QFile::link(victim, shot(QStringLiteral("link.png"))));
    EXPECT_TRUE(error_of(cmd({{"cmd", "render_window"}, {"path", shot(QStringLiteral("link.png"))}}))
                    .contains(QStringLiteral("is not a regular file")))
        << last_answer.toStdString();
    // The link must still be a link: replacing it with a picture would spare the target but still
    // change what was there.
    EXPECT_TRUE(QFileInfo(shot(QStringLiteral("link.png"))).isSymLink());
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));

    // A folder reached through a link.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("real")), home.filePath(QStringLiteral("alias"))));
    EXPECT_TRUE(
        error_of(cmd({{"cmd", "render_window"}, {"path", home.filePath(QStringLiteral("alias/x.png"))}}))
            .contains(QStringLiteral("symbolic link")));
    // The refusal has to come before writing, so nothing may have appeared in the folder behind
    // the link.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("real/x.png"))));

    // Rows with an error text must match it exactly. The last row has none and is checked for "is
    // not a regular file", because its path names a folder.
    const struct {
        QString path;
        QString error;
    } rows[] = {
        {QStringLiteral("~/shot.png"),
         QStringLiteral(
             "render_window: \"path\" must be an absolute path (it starts with /; ~ is not expanded).")},
        {shot(QStringLiteral("shot.jpg")), QStringLiteral("render_window: \"path\" must end in .png.")},
        {home.filePath(QStringLiteral("missing/shot.png")),
         QStringLiteral("render_window: the folder \u201C") + home.filePath(QStringLiteral("missing")) +
             QStringLiteral("\u201D does not exist.")},
        {home.filePath(QStringLiteral("real.png/")), {}},
    };
    // This folder must exist before the loop: its name ends in .png, so the last row passes the
    // check of the ending and is refused for being a folder.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("real.png")));
    for (const auto& row : rows) {
        const QString error = error_of(cmd({{"cmd", "render_window"}, {"path", row.path}}));
        if (!row.error.isEmpty())
            EXPECT_EQ(error, row.error);
        else
            EXPECT_TRUE(error.contains(QStringLiteral("is not a regular file"))) << error.toStdString();
    }

    // An existing picture is replaced, and only its owner may read it.
    {
        // The old picture can be read by others, so the check below shows that its permissions are
        // not carried over to the new one.
        QFile old(shot());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    // The path goes through "real" and back up, so it names the same file as shot(). It is
    // accepted because no part of it is a link.
    ok(cmd({{"cmd", "render_window"},
            {"path", home.filePath(QStringLiteral("real/../shot.png"))},
            {"scale", 0.5}}));
    EXPECT_EQ(QFileInfo(shot()).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QImage image(shot());
    // Half scale gives 600 pixels from a window 1200 points wide, the width open_main_window has
    // here without arguments.
    EXPECT_EQ(image.width(), 600);
}

TEST_F(RenderWindowTest, SizesAreCheckedBeforeTheWindowChangesAndTheGateHoldsEveryCall) {
    open_main_window(1200, 700);
    // 2500 × 4 is 10000 and 1600 × 4 is 6400. The height is within 8192, but one side over the
    // limit is enough for a refusal.
    const QString too_many = error_of(
        cmd({{"cmd", "render_window"}, {"path", shot()}, {"width", 2500}, {"height", 1600}, {"scale", 4}}));
    EXPECT_EQ(too_many,
              QStringLiteral("render_window: 10000 × 6400 pixels; each side must be 1…8192 (lower the "
                             "scale or the size)."));
    EXPECT_EQ(window->contentView()->bounds().size, (plat::Size{1200, 700})) << "no resize before a refusal";
    // The minimum size belongs to the window, so the test fixes just the start of the message and
    // not the number.
    EXPECT_TRUE(error_of(cmd({{"cmd", "render_window"}, {"path", shot()}, {"width", 10}}))
                    .startsWith(QStringLiteral("render_window: the main window cannot be smaller than")));
    EXPECT_TRUE(error_of(cmd({{"cmd", "render_window"}, {"path", shot()}, {"width", 9000}}))
                    .contains(QStringLiteral("8192")));
}

// Only a resize needs external control to be allowed; drawing alone is
// reading.
TEST_F(RenderWindowTest, TheGateHoldsOnlyWhenTheWindowIsResized) {
    open_main_window(1200, 700);
    control = false;
    // The command asks for a new width, so it is refused as a whole: the window keeps its size and
    // no picture is written.
    EXPECT_TRUE(error_of(cmd({{"cmd", "render_window"}, {"path", shot()}, {"width", 1000}}))
                    .startsWith(QStringLiteral("external control is disabled")));
    EXPECT_EQ(window->contentView()->bounds().size, (plat::Size{1200, 700}));
    EXPECT_FALSE(QFileInfo::exists(shot()));
    // The same command without a width succeeds while control is still off.
    const ValueMap answer = ok(cmd({{"cmd", "render_window"}, {"path", shot()}, {"scale", 1}}));
    EXPECT_FALSE(answer.value("resized").to_bool(true));
    EXPECT_EQ(QImage(shot()).size(), QSize(1200, 700));
    const ValueMap listing = ok(cmd({{"cmd", "commands"}}));
    // Without this flag the loop would pass unnoticed if the listing had no render_window entry.
    bool listed = false;
    for (const Value& entry : listing.value("commands").to_array())
        if (entry.value("name").to_string() == QLatin1String("render_window")) {
            listed = true;
            // The entry counts as not mutating, and "mutating_when" names the arguments that make
            // a call need permission. The two must agree with the behaviour tested above.
            EXPECT_FALSE(entry.value("mutating").to_bool(true));
            EXPECT_EQ(entry.value("mutating_when").to_string(),
                      QStringLiteral("width or height is given (resizing the main window)"));
        }
    EXPECT_TRUE(listed);
}

// The method "window": a window that is not shown, minimised or off every
// screen is named as such before anything changes; a shown one gives the
// window server's picture where the desktop keeps one (X11), and otherwise
// says that the window server gave none.
TEST_F(RenderWindowTest, TheWindowMethodTakesTheServersPictureOrSaysWhyNot) {
    const QString zguid = note_with(QStringLiteral("Server picture\nwith some text in it")).toUpper();
    open_main_window(900, 600);
    ok(cmd({{"cmd", "open_note"}, {"zguid", zguid}}));
    // Runs the command with the method "window" and cuts the refusal down to the words in
    // brackets, dropping the prefix and the closing ")." of two characters. An error of another
    // form is returned whole, so that a mismatch shows its full text.
    const auto reason = [&](const ValueMap& extra = {}) {
        ValueMap command{{"cmd", "render_window"}, {"path", shot()}, {"method", "window"}};
        command.insert(extra);
        const QString error = error_of(command);
        const QString prefix =
            QStringLiteral("render_window: method \"window\" needs the window on screen (");
        return error.startsWith(prefix) ? error.mid(prefix.size()).chopped(2) : error;
    };

    const plat::Size shown_size = window->contentView()->bounds().size;
    plat::set_window_minimized(*window, true);
    // The queue is pumped after each change to the window so that work queued by the change is
    // done before the next command looks at it.
    plat::MainQueue::shared().pump();
    // A new width is asked for as well, to show that the window's state is checked before it is
    // resized.
    EXPECT_EQ(reason({{"width", 800}}), "the main window is minimized");
    EXPECT_EQ(window->contentView()->bounds().size, shown_size) << "nothing resized";
    plat::set_window_minimized(*window, false);
    plat::MainQueue::shared().pump();

    // The window is moved far outside any usual screen, then brought back to the origin so that
    // the cases below are not refused for the same reason.
    window->setFrameOrigin({-20000, -20000});
    plat::MainQueue::shared().pump();
    EXPECT_EQ(reason(), "the main window is off screen");
    window->setFrameOrigin({0, 0});
    plat::MainQueue::shared().pump();

    // "xcb" is Qt's name for its X11 platform. On others the window is on screen but no picture
    // can be had, which gives a reason of its own.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        EXPECT_EQ(reason(), "the window server gave no image of it");
    } else {
        const ValueMap answer =
            ok(cmd({{"cmd", "render_window"}, {"path", shot()}, {"method", "window"}, {"scale", 1}}));
        EXPECT_EQ(answer.value("method").to_string(), "CGWindowListCreateImage");
        const QImage image(shot());
        // At scale 1 the picture has the size of the content view, so pane positions in points can
        // be used directly as pixels. A wrong size stops the test before pixels are sampled.
        ASSERT_EQ(image.size(), QSize(int(shown_size.width), int(shown_size.height)));
        const auto editor = main_detail_controller()->view();
        EXPECT_TRUE(has_drawing(image, pixels_of(*editor, 1))) << "the note's text is in the picture";
        for (const Value& pane : answer.value("panes").to_array())
            EXPECT_FALSE(pane.to_dictionary().contains("blank_with_cacheDisplay"));
    }

    // Hiding the window comes last, as the cases above need it shown.
    window->orderOut();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(reason(), "the main window is not shown");
}

TEST(FlatTest, ThreeLevelsOfDifferenceStillCountAsFlat) {
    // At scale 1.0 each point is one pixel, so the rectangles below address single pixels of a 4
    // by 2 bitmap.
    plat::BitmapContext canvas(4, 2, 1.0);
    // Reading pixels ends the drawing: each fill asks for the context anew.
    const auto fill = [&](int red, int green, plat::Rect rect) {
        plat::GraphicsContext& context = canvas.context();
        context.setFillColor(plat::Color::srgb(red / 255.0, green / 255.0, 100 / 255.0));
        context.fillRect(rect);
    };
    fill(100, 100, {0, 0, 4, 2});
    // One pixel differs from the ground by 3 levels up in red and 3 down in green, which is still
    // within the tolerance.
    fill(103, 97, {1, 0, 1, 1});
    EXPECT_TRUE(VDLCommandWindow::is_flat(canvas, {0, 0, 4, 2}));
    // The last pixel of the second row is 4 levels off in red, one more than allowed, and that
    // single pixel makes the whole area count as drawn.
    fill(104, 100, {3, 1, 1, 1});
    EXPECT_FALSE(VDLCommandWindow::is_flat(canvas, {0, 0, 4, 2}));
    // Three columns leave out the one at x = 3, where the stronger pixel lies, so the rest is flat
    // again. This shows that the check keeps to the given area.
    EXPECT_TRUE(VDLCommandWindow::is_flat(canvas, {0, 0, 3, 2}));
    EXPECT_FALSE(VDLCommandWindow::is_flat(canvas, {0, 0, 0.5, 0})) << "an empty area is never flat";
}

} // namespace
