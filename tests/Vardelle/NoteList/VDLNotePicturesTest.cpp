/*
 * Checks the pictures shown for notes, from the saved document to the finished pixels. The first
 * group saves real notes with images or tables and looks at the thumb.png that a job or a save
 * leaves in the note's folder, also while another thread rewrites the document. The rest needs no
 * store: it checks how a table's JSON becomes plain cell texts, draws the miniature with telling
 * colours and probes single pixels, and compares the light and dark palettes.
 */
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/NoteList/VDLTablePreview.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

// The fill is needed because a new QImage starts with uninitialized pixels. The size is what the
// tests look at, since it shows how the picture was scaled.
QByteArray png_of_size(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

ValueMap table_json(const ValueList& headers, const ValueList& rows) {
    return ValueMap{{"headers", headers}, {"rows", rows}};
}

// Puts the attachment between two pieces of text, so that a picture is found only by looking past
// the note's first characters.
plat::AttributedString with_attachment(const QString& before,
                                       std::shared_ptr<plat::TextAttachment> attachment) {
    plat::MutableAttributedString text(before);
    text.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(std::move(attachment), {}));
    text.appendAttributedString(plat::AttributedString(QStringLiteral("\nafter")));
    return text;
}

// Empty bytes are allowed and give an image attachment without contents, which one of the cases
// below needs.
std::shared_ptr<plat::TextAttachment> image_attachment(const QByteArray& bytes) {
    return std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(bytes, "picture.png"));
}

std::shared_ptr<plat::TextAttachment> table_attachment(const ValueMap& json) {
    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn(json);
    return table;
}

// Works on notes that have a folder and a document on disk. A test saves a text, lets a picture be
// made, and then looks for thumb.png in that folder.
class NotePicturesTest : public vardelle_test::NoteFixture {
protected:
    // Saves the note's document with `text`, as the editor does.
    void save_text(const QString& zguid, const plat::AttributedString& text) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }
    // The order matters: what a job posts to the main queue is there only once the job has run, so
    // the queue is drained first and the main queue pumped after it.
    static void finish_jobs(VDLNoteThumbs& thumbs) {
        thumbs.queue().wait_until_all_operations_are_finished();
        plat::MainQueue::shared().pump();
    }
    QString thumb_of(const QString& zguid) const { return QDir(folder_of(zguid)).filePath("thumb.png"); }
};

// Against real saved notes: the first image wins over a table, a table
// gives the 200 by 98 miniature, and notes with neither (or whose first
// image has no contents) get nothing and are not tried again.
TEST_F(NotePicturesTest, JobsDrawTheFirstImageOrElseTheFirstTable) {
    const ValueMap table = table_json({"Name", "Count"}, {ValueList{"pears", "3"}});
    const struct {
        const char* what;
        plat::AttributedString text;
        QSize picture; // invalid: no picture
    } cases[] = {
        {"image", with_attachment("Pictures\n", image_attachment(png_of_size(800, 400))), {200, 100}},
        {"small image", with_attachment("Pictures\n", image_attachment(png_of_size(40, 30))), {40, 30}},
        {"table", with_attachment("Plan\n", table_attachment(table)), {200, 98}},
        {"plain", plat::AttributedString("Just words\nand more"), {}},
        {"image without contents, then a table",
         [&] {
             // The first image decides even when it is empty: the table after it would give a
             // picture of its own, but the case expects none.
             plat::MutableAttributedString text(with_attachment("A\n", image_attachment(QByteArray())));
             text.appendAttributedString(with_attachment("B\n", table_attachment(table)));
             return plat::AttributedString(text);
         }(),
         {}},
    };
    // One object serves all the cases, and each case has a note of its own, so attempted() cannot
    // be true because of an earlier case.
    VDLNoteThumbs thumbs(&VDLNoteThumbs::build_preview);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zguid = create_note();
        save_text(zguid, c.text);
        thumbs.request_preview(*stored_note(zguid), false, false);
        finish_jobs(thumbs);
        EXPECT_TRUE(thumbs.attempted(zguid));
        EXPECT_EQ(QFileInfo::exists(thumb_of(zguid)), c.picture.isValid());
        if (c.picture.isValid()) {
            QImageReader reader(thumb_of(zguid));
            // A large image shrinks to 200 pixels on its longer side, 800 by 400 to 200 by 100,
            // while one of 40 by 30 keeps its size.
            EXPECT_EQ(reader.size(), c.picture);
        }
    }
}

// The editor's save refreshes the picture: a new image replaces the cached
// one, and a note left without image or table loses its picture.
TEST_F(NotePicturesTest, ASaveRefreshesThePicture) {
    const QString zguid = create_note();
    save_text(zguid, with_attachment("Pictures\n", image_attachment(png_of_size(800, 400))));
    ASSERT_TRUE(VDLNoteThumbs::refresh_after_save(zguid, false));
    auto shown = VDLNoteUtility::note_thumbnail(*stored_note(zguid));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixel_width(), 200);
    EXPECT_EQ(shown->pixel_height(), 100);

    // An upright image this time, so that a picture left from the first save cannot pass: 300 by
    // 600 scales by a third to 100 by 200.
    save_text(zguid, with_attachment("Pictures\n", image_attachment(png_of_size(300, 600))));
    ASSERT_TRUE(VDLNoteThumbs::refresh_after_save(zguid, false));
    shown = VDLNoteUtility::note_thumbnail(*stored_note(zguid));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixel_width(), 100);
    EXPECT_EQ(shown->pixel_height(), 200);

    save_text(zguid, plat::AttributedString("No pictures any more"));
    // The refresh succeeds although there is nothing to draw; its work here is to remove the old
    // file.
    ASSERT_TRUE(VDLNoteThumbs::refresh_after_save(zguid, false));
    EXPECT_FALSE(QFileInfo::exists(thumb_of(zguid)));
    EXPECT_FALSE(VDLNoteUtility::note_thumbnail(*stored_note(zguid)));
}

// Reading a note's picture never makes its folder.
TEST_F(NotePicturesTest, ReadingAPictureCreatesNoFolder) {
    std::shared_ptr<VDLNote> note;
    // Made in the store alone, without saving a document, so the note has no folder to begin with.
    in_transaction([&](plat::Transaction& t) { note = make_note(t, 0, {}); });
    EXPECT_FALSE(VDLNoteUtility::note_thumbnail(*note));
    EXPECT_TRUE(VDLNoteThumbs::refresh_after_save(note->zguid(), false));
    EXPECT_FALSE(QFileInfo::exists(folder_of(note->zguid())));
}

// A job that reads the note while it is being saved sees the note before
// or after the save, never part of it: every build gives a picture.
TEST_F(NotePicturesTest, ABuildDuringSavesNeverReadsAHalfWrittenNote) {
    const QString zguid = create_note();
    save_text(zguid, with_attachment("Pictures\n", image_attachment(png_of_size(640, 480))));
    const QByteArray with_image = file_bytes(document_of(zguid));
    save_text(zguid, with_attachment("Plan\n", table_attachment(table_json({"a"}, {ValueList{"1"}}))));
    const QByteArray with_table = file_bytes(document_of(zguid));
    ASSERT_FALSE(with_image.isEmpty());
    ASSERT_FALSE(with_table.isEmpty());

    // Both are atomic because the saver thread writes them while this thread reads or waits. The
    // failures are counted there and checked here after the join.
    std::atomic<bool> saving{true};
    std::atomic<int> failed_writes{0};
    // Even turns write the image version and odd ones the table version. No assertion that leaves
    // the test may stand between here and the join, since destroying a thread that is still
    // joinable ends the program.
    std::thread saver([&] {
        for (int i = 0; i < 150; ++i)
            if (!plat::FileManager::write_data_atomically(document_of(zguid),
                                                          i % 2 ? with_table : with_image))
                ++failed_writes;
        saving = false;
    });
    int builds = 0, missing = 0;
    // At least 20 builds are made even if the saver finishes first.
    while (saving || builds < 20) {
        const auto preview = VDLNoteThumbs::build_preview(document_of(zguid), false);
        ++builds;
        // Both versions hold something to draw, so a build must yield either PNG bytes or a table.
        // Having neither means that the document could not be read whole.
        if (!preview || (preview->png.isEmpty() && !preview->table))
            ++missing;
    }
    saver.join();
    EXPECT_EQ(failed_writes.load(), 0);
    EXPECT_EQ(missing, 0) << "of " << builds << " builds";
}

// Cells are trimmed, the number 7 becomes the text "7", and U+FFFC, the character that stands for
// an attachment in text, is dropped. A row that is not a list stays as an empty row, so the rows
// after it keep their places.
TEST(TablePreviewDataTest, CellsArePlainTrimmedTextAndHiddenHeadersDrop) {
    const ValueMap json{{"headers", ValueList{" Name\n", Value(qint64(7))}},
                        {"rows", ValueList{ValueList{QStringLiteral("a\uFFFCb"), " "}, Value("not a row")}}};
    const auto data = VDLTablePreviewData::from_json(json, "<table><thead>");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->headers, (QStringList{"Name", "7"}));
    EXPECT_EQ(data->rows, (QList<QStringList>{{"ab", ""}, {}}));

    // The tag is matched in capitals, behind another attribute and with extra spaces in the style.
    // Only the headers go; both rows remain.
    const auto hidden = VDLTablePreviewData::from_json(json, "<THEAD class=x style=\"display:  none\">");
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->headers.isEmpty());
    EXPECT_EQ(hidden->rows.size(), 2);

    EXPECT_FALSE(VDLTablePreviewData::from_json(std::nullopt, {}));
    // Missing JSON gives no data at all, but members of the wrong type count as empty lists.
    const auto odd = VDLTablePreviewData::from_json(ValueMap{{"headers", "x"}, {"rows", 3}}, {});
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->headers.isEmpty() && odd->rows.isEmpty());

    EXPECT_TRUE(VDLTablePreviewData::is_blank({}, {}));
    EXPECT_TRUE(VDLTablePreviewData::is_blank({" ", "\n"}, {{""}, {}}));
    EXPECT_FALSE(VDLTablePreviewData::is_blank({" "}, {{"", "x"}}));
}

// The miniature, drawn with colours that tell its parts apart.
class TableMiniatureTest : public ::testing::Test {
protected:
    // In order: a white background, a blue header fill, a red grid, green text and a magenta
    // glyph.
    const VDLTablePreviewPalette palette{plat::Color::srgb(1, 1, 1), plat::Color::srgb(0, 0, 1),
                                         plat::Color::srgb(1, 0, 0), plat::Color::srgb(0, 0.6, 0),
                                         plat::Color::srgb(1, 0, 1)};

    QImage draw(const QStringList& headers, const QList<QStringList>& rows) {
        const auto png = render_table_preview_png(headers, rows, palette);
        EXPECT_TRUE(png);
        return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_ARGB32) : QImage();
    }
    static bool reddish(QRgb c) { return qRed(c) > 150 && qGreen(c) < 150 && qBlue(c) < 150; }
    // The limit on green keeps white out, which is strong in red and blue as well, but still
    // admits glyph edges blended with it.
    static bool magentaish(QRgb c) { return qRed(c) > 150 && qBlue(c) > 150 && qGreen(c) < 230; }
    // Runs of grid-coloured pixels down a column, from pixel row y0 to y1.
    static int red_runs_down(const QImage& image, int x, int y0, int y1) {
        // A run counts at its first pixel, so a line two pixels thick counts once.
        int runs = 0;
        bool in = false;
        for (int y = y0; y <= y1; ++y) {
            const bool red = reddish(image.pixel(x, y));
            runs += red && !in;
            in = red;
        }
        return runs;
    }
    static int red_runs_across(const QImage& image, int y) {
        int runs = 0;
        bool in = false;
        for (int x = 0; x < image.width(); ++x) {
            const bool red = reddish(image.pixel(x, y));
            runs += red && !in;
            in = red;
        }
        return runs;
    }
    static bool has_glyph(const QImage& image) {
        // The glyph sits 13 points in from the frame's right edge (x 81 to
        // 91 points), 3 points above its bottom.
        for (int x = 162; x < 182; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (magentaish(image.pixel(x, y)))
                    return true;
        return false;
    }
};

// Ten rows and five columns are cut down to three of each, the header counting as a row. Rows are
// 24 pixels high below the top edge at 12, so three end at 84, two at 60 and one at 36. The glyph
// appears when no cell holds visible text.
TEST_F(TableMiniatureTest, FrameRowsColumnsAndGlyph) {
    QList<QStringList> ten_rows;
    for (int i = 0; i < 10; ++i)
        ten_rows.append({"a", "b", "c", "d", "e"});
    const QStringList five_headers{"H1", "H2", "H3", "H4", "H5"};
    // Pixel rows (y down, scale 2): the frame's top edge is at 12.
    const struct {
        const char* what;
        QStringList headers;
        QList<QStringList> rows;
        int frame_bottom_px;  // the frame's bottom edge
        int horizontal_lines; // inner ones
        int vertical_lines;   // inner ones
        bool header_band;
        bool glyph;
    } cases[] = {
        {"header and 10 rows", five_headers, ten_rows, 84, 2, 2, true, false},
        {"no header", {}, ten_rows, 84, 2, 2, false, false},
        {"empty cells", {"", " "}, {{"", ""}}, 60, 1, 1, true, true},
        {"nothing", {}, {}, 36, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = draw(c.headers, c.rows);
        ASSERT_EQ(image.size(), QSize(200, 98));
        // The PNG stores whole pixels per metre, so 144 dots per inch comes back slightly off.
        EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 144, 0.5);
        // Down a column just inside the first column's right edge, where no
        // text reaches: the frame's two edges and the inner lines.
        EXPECT_EQ(red_runs_down(image, 67, 0, 97), 2 + c.horizontal_lines);
        // The edge line may fall on either side of the boundary; three pixels further down there
        // must be plain background.
        EXPECT_TRUE(reddish(image.pixel(67, c.frame_bottom_px - 1)) ||
                    reddish(image.pixel(67, c.frame_bottom_px)));
        EXPECT_EQ(image.pixel(67, c.frame_bottom_px + 3), qRgb(255, 255, 255));
        // Pixel row 30 lies in the first row, between 12 and 36, which even the empty table has.
        EXPECT_EQ(red_runs_across(image, 30), 2 + c.vertical_lines);
        // This point lies in the first row, right of the strip where the glyph is drawn. On white,
        // blue and red are equal, so only the header fill gives the difference.
        EXPECT_EQ(qBlue(image.pixel(185, 20)) > qRed(image.pixel(185, 20)) + 40, c.header_band);
        EXPECT_EQ(has_glyph(image), c.glyph);
    }
}

TEST(TablePreviewPaletteTest, LightAndDarkFollowTheTextColour) {
    const auto light = VDLTablePreviewPalette::make(false, std::nullopt);
    const auto dark = VDLTablePreviewPalette::make(true, std::nullopt);
    EXPECT_NE(light.background.rgba(), dark.background.rgba());
    EXPECT_DOUBLE_EQ(light.header_fill.alpha(), 0.06);
    EXPECT_DOUBLE_EQ(dark.header_fill.alpha(), 0.1);
    // A given colour replaces the text colour at full opacity, and the glyph takes the same colour
    // at 0.35.
    const auto tinted = VDLTablePreviewPalette::make(false, plat::Color::srgb(0.2, 0.4, 0.6));
    EXPECT_EQ(tinted.text.rgba(), (plat::Rgba{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(tinted.glyph.rgba(), (plat::Rgba{0.2, 0.4, 0.6, 0.35}));
}

} // namespace
