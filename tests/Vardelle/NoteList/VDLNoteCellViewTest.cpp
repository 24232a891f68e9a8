// The note row hosted in a real window over a real store: what each part
// shows, where the snippet ends beside a picture, and the star button.
#include "Vardelle/NoteList/VDLNoteCellView.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"
#include "Vardelle/NoteList/QVRDateUtility.h"
#include "Vardelle/NoteList/TNDMessageTableCellViewButton.h"
#include "Vardelle/NoteList/VDLNoteCellContent.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/ViewKit/TNDLeafViews.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <array>

namespace {

// Encodes a plain one-colour picture in memory, so tests can choose its size and later recognise
// it by colour.
QByteArray png_of(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// Hosts one cell, 400 x 100 points, in a window and reuses it for every note shown, as a list
// reuses its rows. Most tests store a note, call show() and then read the cell's layers or the
// drawn pixels.
class NoteCellTest : public vardelle_test::NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        controller = std::make_shared<TNDNSViewController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 100});
        window->setContentViewController(controller);
        window->makeKeyWindow();
        window->layoutIfNeeded();
        pump();
        cell = TNDView::make<VDLNoteCellView>();
        // The cell holds a plain pointer to thumbs, so the fixture has to outlive the cell's use
        // of it. The star action just records guids, which lets a test count how often it fired
        // and for which note.
        cell->thumbs = &thumbs;
        cell->star_action = [this](const std::shared_ptr<VDLNote>& note) { starred.append(note->zguid()); };
        // The frame is set and the cell attached to the host layer before its own layers are set
        // up, all in one transaction, so no half-built state is drawn.
        immediately([&] {
            cell->setFrame({0, 0, 400, 100});
            controller->my_host_layer->attach_kit_layer(cell);
            cell->setup_layers();
        });
        pump();
    }
    void TearDown() override {
        // The window closes and the queue is drained while the store still exists, so that work
        // already posted to the main queue doesn't run after the base fixture has taken the store
        // down.
        window->close();
        pump();
        NoteFixture::TearDown();
    }

    static void pump() { plat::MainQueue::shared().pump(); }
    // Commits the change with implicit layer animations off. Otherwise a pixel read straight
    // afterwards could catch a colour or position halfway to its new value.
    template <class F> static void immediately(F&& change) {
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
        change();
        plat::LayerTransaction::commit();
    }
    // Takes the note afresh from the store, so changes saved since the last call are seen. Object,
    // selection and render go in one transaction, and the pump then lets posted main-queue work
    // run before the test looks.
    void show(const QString& zguid, bool selected = false) {
        immediately([&] {
            cell->set_object(std::shared_ptr<VDLNote>(stored_note(zguid)));
            cell->selection_changed(selected);
            cell->render();
        });
        pump();
    }
    // Waiting covers the background part of a job; the pump afterwards runs whatever the job
    // posted to the main queue. The other order could miss those results.
    void finish_jobs() {
        thumbs.queue().wait_until_all_operations_are_finished();
        pump();
    }
    // Draws the whole content view into a bitmap at scale 1, so a point in the view is also the
    // pixel's index. Each call draws again, which the shaping test uses as its way to force a
    // redraw.
    QColor pixel(double x, double y) {
        auto content = window->contentView();
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        return QColor::fromRgba(bitmap->pixelAt(int(x), int(y)));
    }
    // Sends the event through the application and window rather than calling the button, so the
    // normal routing decides who receives it.
    void mouse(plat::EventType type, plat::Point p) {
        plat::Application::shared().sendEvent(plat::Event::mouseEvent(type, p, 0).setWindow(window.get()));
    }
    QString make_note(const QString& title, const QString& snippet, int star) {
        const QString zguid = create_note();
        const auto stored = stored_note(zguid);
        // The note is edited through the transaction's own copy, not the stored object. A failed
        // assertion in here leaves just the lambda; the guid is still returned.
        in_transaction([&](plat::Transaction& t) {
            auto note = t.edit_as<VDLNote>(stored);
            ASSERT_TRUE(note);
            note->set_title(title);
            note->set_snippet(snippet);
            note->set_is_star(star);
        });
        return zguid;
    }
    // Puts a picture straight into the note's folder, bypassing the thumbnail jobs, and then
    // announces the change. Closing the file first makes sure the bytes are on disk when anyone
    // reacts to the announcement.
    void write_thumb(const QString& zguid, int w, int h, QColor color) {
        QFile file(QDir(folder_of(zguid)).filePath("thumb.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(png_of(w, h, color));
        file.close();
        note_thumb_changed(zguid);
    }
    // Saves the note with one image, so that a job has something to draw.
    void save_image(const QString& zguid) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        plat::MutableAttributedString text(QStringLiteral("Pictures\n"));
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
            std::make_shared<KLPImageTextAttachment>(
                plat::FileWrapper::regular_file(png_of(50, 40, Qt::red), "a.png")),
            {}));
        // The whole text is replaced through the document controller before saving, so the image
        // is part of the saved document that a preview job works from.
        document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }

    // Declared before the cell: members are destroyed in reverse order, so the fixture's hold on
    // the cell is released before the object the cell points to.
    VDLNoteThumbs thumbs{&VDLNoteThumbs::build_preview};
    QStringList starred;
    std::shared_ptr<TNDNSViewController> controller;
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<VDLNoteCellView> cell;
};

TEST_F(NoteCellTest, ShowsTitleSnippetDateColourAndStar) {
    // Longer than the 50 characters a row keeps, so the title check below also proves the cut.
    const QString title = QString(80, u'T');
    const QString zguid = make_note(title, "the snippet", 1);
    show(zguid);
    // Gives the expected colour from the same stored note, so the test doesn't depend on which
    // colour a new note starts with.
    const auto content = VDLNoteCellContent::of_note(*stored_note(zguid), plat::Date::now());

    EXPECT_EQ(cell->subject_label->text_layer->string(), QString(50, u'T'));
    EXPECT_EQ(cell->detail_label->text_layer->string(), "the snippet");
    EXPECT_EQ(cell->date_label->text_layer->string(), QVRDateUtility::row_date_text(plat::Date::now()));
    EXPECT_EQ(cell->note->zguid(), zguid);
    ASSERT_TRUE(content.color) << "a new note carries the first colour";
    EXPECT_EQ(cell->tag_view->backgroundColor(), *content.color);
    EXPECT_EQ(cell->starred_view->status, button_status::on);
    EXPECT_FALSE(cell->starred_view->image_view()->contents().is_null());

    // Layout: the date's right edge 20 points from the cell's, the title
    // ending 5 points before it; the strip and the star at their places.
    EXPECT_DOUBLE_EQ(cell->date_label->frame().max_x(), 380);
    // Compared with the date's actual left edge, because the date's width depends on its text and
    // font.
    EXPECT_DOUBLE_EQ(cell->subject_label->frame().max_x(), cell->date_label->frame().min_x() - 5);
    EXPECT_EQ(cell->starred_view->frame(), (plat::Rect{9, 18, 14, 14}));

    // One point in from the left edge, inside the colour strip. The tolerance of 0.02 is about
    // five steps of an 8-bit channel and absorbs rounding in the drawing.
    const QColor strip = pixel(1, 60);
    const auto expected = content.color->rgba();
    ASSERT_TRUE(expected);
    EXPECT_NEAR(strip.redF(), expected->red, 0.02);
    EXPECT_NEAR(strip.greenF(), expected->green, 0.02);
    EXPECT_NEAR(strip.blueF(), expected->blue, 0.02);
    // Near the centre of the star's frame: x runs from 9 to 23 and y from 18 to 32.
    const QColor star = pixel(16, 26);
    EXPECT_GT(star.red(), star.blue() + 60) << "the accent star";

    // An unstarred note shows no star at all.
    const QString plain = make_note("Plain", "", 0);
    // The same cell showed a starred note a moment ago, so this also proves that reuse clears the
    // old star image and the old snippet.
    show(plain);
    EXPECT_EQ(cell->starred_view->status, button_status::off);
    EXPECT_TRUE(cell->starred_view->image_view()->contents().is_null());
    const QColor empty = pixel(16, 26);
    // Red and blue close together mean a neutral background, where the star had red more than 60
    // above blue.
    EXPECT_LT(std::abs(empty.red() - empty.blue()), 20);
    EXPECT_EQ(cell->detail_label->text_layer->string(), "");
}

TEST_F(NoteCellTest, SelectionChangesOnlyTheBackground) {
    const QString zguid = make_note("Title", "Snippet", 0);
    show(zguid);
    const QColor before = pixel(200, 90);
    const auto text_colour = cell->subject_label->text_layer->foregroundColor();
    // Changes the selection without calling render(), so the background has to follow from
    // selection_changed() alone.
    immediately([&] { cell->selection_changed(true); });
    const QColor selected = pixel(200, 90);
    EXPECT_NE(before.rgb(), selected.rgb());
    // A light grey: brightness about 0.92 with no saturation.
    EXPECT_NEAR(selected.valueF(), 0.92, 0.02);
    EXPECT_EQ(selected.saturation(), 0);
    EXPECT_EQ(cell->subject_label->text_layer->foregroundColor(), text_colour);
    immediately([&] { cell->selection_changed(false); });
    EXPECT_EQ(pixel(200, 90).rgb(), before.rgb());
}

TEST_F(NoteCellTest, SearchTextIsMarkedInTheTitle) {
    auto search = VDLSearchController::create(VDLSearchEngine::shared());
    search->current_search_info = std::make_shared<VDLSearchInfo>("ab", QStringList{});
    // The interface manager is shared by the whole process. The search has to be in place before
    // the row renders, and it is removed right after so that later tests show unmarked titles.
    VDLInterfaceManager::shared().set_search_controller(search);
    show(make_note("Abacus lab", "", 0));
    VDLInterfaceManager::shared().set_search_controller(nullptr);
    const auto& title = cell->subject_label->text_layer->attributedString();
    ASSERT_TRUE(title);
    // A missing background attribute and a fully transparent colour both count as unmarked.
    const auto marked = [&](int at) {
        const auto colour =
            title->attribute(plat::AttributeKey::BackgroundColor, at).to_object_as<plat::ColorObject>();
        return colour && colour->color().alpha() > 0;
    };
    // In "Abacus lab" the search "ab" matches at 0-1 and at 8-9. The first match starts with a
    // capital, so case is ignored; the letters next to each match, at 2 and 7, stay plain.
    EXPECT_TRUE(marked(0) && marked(1) && marked(8) && marked(9));
    EXPECT_FALSE(marked(2) || marked(7));
}

// No picture: the snippet reaches 24 points from the edge and a job is
// asked for; once the picture changed, it shows and the snippet stops 124
// points from the edge. An outdated picture shows and is made again.
TEST_F(NoteCellTest, PictureAndSnippetEdge) {
    const QString zguid = make_note("Title", "Snippet", 0);
    show(zguid);
    EXPECT_TRUE(cell->thumb_view->isHidden());
    EXPECT_DOUBLE_EQ(cell->detail_label->frame().max_x(), 376);
    EXPECT_TRUE(thumbs.attempted(zguid));
    // Lets the job end before the test writes its own picture, so the two can't race over the same
    // file.
    finish_jobs(); // a plain note gets no picture

    write_thumb(zguid, 200, 98, QColor(0, 200, 0));
    show(zguid);
    EXPECT_FALSE(cell->thumb_view->isHidden());
    // 400 - 124 = 276, which leaves 4 points before the picture at 280.
    EXPECT_DOUBLE_EQ(cell->detail_label->frame().max_x(), 276);
    // The 200 x 98 picture is shown at half its pixel size, 100 x 49, and its right edge at 380
    // lines up with the date's.
    EXPECT_EQ(cell->thumb_view->frame(), (plat::Rect{280, 43, 100, 49}));
    // The middle of the picture's frame: 280 + 50 across and about 43 + 25 down.
    const QColor shown = pixel(330, 68);
    EXPECT_GT(shown.green(), 150);
    EXPECT_LT(shown.red(), 60);

    const QString old = make_note("Old", "", 0);
    // The note needs a real image, since a plain note gets no picture and the outdated file would
    // then have nothing to replace it.
    save_image(old);
    write_thumb(old, 200, 124, QColor(0, 0, 200));
    show(old);
    EXPECT_FALSE(cell->thumb_view->isHidden());
    EXPECT_TRUE(thumbs.attempted(old)) << "an outdated picture is made again";
    finish_jobs();
    // The stored image is 50 x 40, so this size proves that the job rewrote the file and that a
    // small picture isn't enlarged. The reader takes the size without decoding the picture into a
    // QImage.
    EXPECT_EQ(QImageReader(QDir(folder_of(old)).filePath("thumb.png")).size(), QSize(50, 40));

    // Uses a new note because the first one already counts as attempted from when it had no
    // picture.
    const QString fresh = make_note("Fresh", "", 0);
    write_thumb(fresh, 200, 98, QColor(0, 0, 200));
    show(fresh);
    EXPECT_FALSE(thumbs.attempted(fresh));
}

// A row's texts are shaped once: drawing the row again, or showing the
// same note in it again (as the list does when it refreshes), shapes
// nothing again. The date is measured once, for its width, and that
// measurement also places it at the right edge.
TEST_F(NoteCellTest, ARowShapesItsTextsOnceHoweverOftenItIsDrawn) {
    const QString zguid = make_note(QString(40, u'W'), "A snippet of a few words", 1);
    show(zguid);
    // Returns a copy of the three counters in the order title, snippet, date, so each call is a
    // snapshot that later drawing doesn't change.
    const auto count = [&] {
        return std::array{cell->subject_label->text_layer->shapingCount(),
                          cell->detail_label->text_layer->shapingCount(),
                          cell->date_label->text_layer->shapingCount()};
    };
    // Taken before the first explicit drawing. Layout needs the date's width, because the title
    // ends where the date begins, so the date has been shaped once by now.
    const auto measured = count();
    EXPECT_EQ(measured[2], 1U) << "the date measured for its width";
    (void)pixel(200, 50);
    const auto drawn = count();
    // The first drawing has to shape the title and the snippet. Without this check the equalities
    // below would also pass for a row that drew no text at all.
    EXPECT_GT(drawn[0], measured[0]);
    EXPECT_GT(drawn[1], measured[1]);
    EXPECT_EQ(drawn[2], 2U) << "placed by its measurement, then drawn";

    // Sets the same note again and draws twice. Any cache dropped by set_object() or render()
    // would raise a counter.
    show(zguid);
    (void)pixel(200, 50);
    (void)pixel(200, 50);
    const auto again = count();
    EXPECT_EQ(again[0], drawn[0]) << "title";
    EXPECT_EQ(again[1], drawn[1]) << "snippet";
    EXPECT_EQ(again[2], drawn[2]) << "date";
}

TEST_F(NoteCellTest, StarButtonClicksHoverAndCancel) {
    const QString zguid = make_note("Title", "", 0);
    show(zguid);
    // The exact centre of the star's frame: 9 + 7 and 18 + 7.
    const plat::Point star{16, 25};

    cell->starred_view->set_hover(true);
    // The hover star is a separate overlay that fades by opacity, so the button's own image and
    // status are left alone.
    EXPECT_NEAR(cell->starred_view->overlay_image_view()->opacity(), 0.6, 1e-6);
    EXPECT_FALSE(cell->starred_view->overlay_image_view()->contents().is_null());
    cell->starred_view->set_hover(false);
    EXPECT_EQ(cell->starred_view->overlay_image_view()->opacity(), 0);

    // While the button is held it shows the mixed state. Comparing cache keys proves it is the
    // very image kept in mixed_image, not just one that looks alike.
    mouse(plat::EventType::LeftMouseDown, star);
    EXPECT_EQ(cell->starred_view->status, button_status::mixed);
    EXPECT_EQ(cell->starred_view->image_view()->contents().cache_key(),
              cell->starred_view->mixed_image.cache_key());
    // Leaving the button before release cancels the click: the status falls back to off and the
    // action isn't called.
    mouse(plat::EventType::LeftMouseUp, {200, 80}); // released outside
    EXPECT_EQ(cell->starred_view->status, button_status::off);
    EXPECT_TRUE(starred.isEmpty());

    mouse(plat::EventType::LeftMouseDown, star);
    mouse(plat::EventType::LeftMouseUp, star);
    // One entry for the complete click also confirms that the cancelled press added nothing late.
    EXPECT_EQ(starred, QStringList{zguid});

    // A starred row: hovering changes nothing.
    show(make_note("Starred", "", 1));
    cell->starred_view->set_hover(true);
    EXPECT_EQ(cell->starred_view->overlay_image_view()->opacity(), 0);
}

TEST_F(NoteCellTest, AnObjectThatIsNoNoteLeavesTheRowAsItWas) {
    const QString zguid = make_note("Kept", "", 0);
    show(zguid);
    // The three calls come in the same order as in show(), but with a string in place of a note.
    immediately([&] {
        cell->set_object(QString("not a note"));
        cell->render();
        cell->selection_changed(true);
    });
    EXPECT_EQ(cell->subject_label->text_layer->string(), "Kept");
    EXPECT_EQ(cell->note->zguid(), zguid);
    // The texts and the note stay, yet the row takes no selection and act_star() reports nothing,
    // so the old note can't be starred through a row whose object isn't a note.
    EXPECT_EQ(cell->selection_view->backgroundColor().alpha(), 0);
    cell->act_star();
    EXPECT_TRUE(starred.isEmpty());
}

} // namespace
