// Attachments shown by views in the editor's text view: one view per
// attachment and text view, placed over the attachment, following the
// layout, and kept only while in sight; the image view's menu and copy.

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachmentView.h"
#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "tests/Orvane/Core/Attachments/AttachmentTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Shows image and file attachments in a real text view without a screen and checks the views that
// stand over them. The fixture installs the view factory, show_images fills the text storage, and
// draw renders the visible part; host_of then finds the view an attachment has in this text view,
// or null. Other tests ask an attachment for its view directly and lay it out by hand. The
// factory, the icon theme and the pasteboard are shared by the whole process, so the tests set
// them up and reset them around their checks.
QByteArray image_bytes(const char* format, int width = 200, int height = 100) {
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file suffix to go by, so the format name alone picks the encoder.
    image.save(&buffer, format);
    return bytes;
}

// The name "picture" has no extension and so gives no hint of the format.
std::shared_ptr<KLPImageTextAttachment> image_attachment(const char* format = "PNG") {
    return std::make_shared<KLPImageTextAttachment>(
        plat::FileWrapper::regular_file(image_bytes(format), QStringLiteral("picture")));
}

class ViewShownAttachmentTest : public ::testing::Test {
protected:
    ViewShownAttachmentTest() {
        attachment_test::ensure_gui_application();
        KLPAttachmentHostView::install_view_factory();
        view->setFrameSize({600, 400});
        // Lets sizeToFit grow the view beyond the 400 points of the scroll view, which gives the
        // tests something to scroll.
        view->setVerticallyResizable(true);
        configuration->setText_view(view);
        view->setOriginal_typing_attributes(configuration->original_typing_attributes());
        view->setTypingAttributes(configuration->original_typing_attributes());
        scroll->setDocumentView(view);
    }
    // The factory is static and would outlive the fixture. This body runs before the members are
    // destroyed, so the factory is already gone when the views go.
    ~ViewShownAttachmentTest() override { KLPViewTextAttachment::set_view_factory(nullptr); }

    // Text of `count` images, one per line.
    void show_images(int count) {
        plat::MutableAttributedString text;
        // Each image takes one character and its newline another, so image i stands at index 2 * i
        // and the last one at length - 2. Twenty images make 40 characters, with image 3 at index
        // 6.
        for (int i = 0; i < count; ++i) {
            images.push_back(image_attachment());
            text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
                images.back(), configuration->original_typing_attributes()));
            text.appendAttributedString(
                plat::AttributedString(QStringLiteral("\n"), configuration->original_typing_attributes()));
        }
        view->textStorage()->setAttributedString(text);
        // The frame has to take the height of the new text before a test scrolls through it.
        view->sizeToFit();
    }
    // Draws what is in sight, as the window does after a scroll.
    void draw() {
        const plat::Rect visible = view->visibleRect();
        auto bitmap = view->bitmapImageRepForCachingDisplayInRect(visible, 1);
        view->cacheDisplayInRect(visible, *bitmap);
    }
    // Asks the layout for the place of one character, without using the attachment's view, so the
    // result can serve as the expected position of that view.
    plat::Rect glyph_rect(plat::Index index) {
        return view->klp_layoutManager()->klp_boundingRectForCharRange({index, 1});
    }
    // Null means not shown: either the attachment has no record for this text view, or the record
    // holds no host view.
    KLPAttachmentHostView* host_of(const std::shared_ptr<KLPImageTextAttachment>& image) {
        const auto record = image->klp_attachment_record(*view);
        return record ? dynamic_cast<KLPAttachmentHostView*>(record->attachment_view.get()) : nullptr;
    }

    std::shared_ptr<plat::ScrollView> scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 600, 400});
    std::shared_ptr<KLPTextView> view = KLPTextView::make();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    // Kept in text order, and shared with the text, so a test can ask the very attachments that
    // were laid out.
    std::vector<std::shared_ptr<KLPImageTextAttachment>> images;
};

TEST_F(ViewShownAttachmentTest, OnlyImagesInSightHoldLiveViewsWhileScrolling) {
    show_images(20);
    // Twenty pictures 100 points high need about 2000 points. Without this height, scrolling would
    // not take any image out of sight and the checks below would prove little.
    ASSERT_GT(view->frame().height(), 1500);
    // The way goes down and back up, so views that were dropped have to come back as well.
    for (double y : {0.0, 700.0, 1400.0, 300.0, 0.0}) {
        scroll->contentView().scrollToPoint({0, y});
        draw();
        const plat::Rect visible = view->visibleRect();
        const auto live = view->klp_attachment_views();
        ASSERT_FALSE(live.empty()) << "at " << y;
        // Lines are at least 100 points high, so a 400-point window touches at most five: four
        // whole ones, or three whole ones and two cut at the edges.
        EXPECT_LE(live.size(), 5u) << "at " << y;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const plat::Rect glyph = glyph_rect(plat::Index(2 * i));
            KLPAttachmentHostView* host = host_of(images[i]);
            // In sight exactly when its place is; then over its place.
            EXPECT_EQ(host != nullptr, glyph.intersects(visible)) << "image " << i << " at " << y;
            if (host) {
                // Position and width come from the layout rounded down, so an x of 12.7 would
                // become 12. The height is the picture's own 100 and not that of the glyph
                // rectangle.
                EXPECT_EQ(host->frame(), plat::Rect(std::floor(glyph.x()), std::floor(glyph.y()),
                                                    std::floor(glyph.width()), 100));
                EXPECT_EQ(host->superview(), view.get());
                ASSERT_EQ(host->subviews().size(), 1u);
                // The inner view's frame is in the host's coordinates, so filling the host means
                // starting at 0, 0.
                EXPECT_EQ(host->subviews()[0]->frame(), plat::Rect(0, 0, host->frame().width(), 100));
            }
        }
    }
}

TEST_F(ViewShownAttachmentTest, ViewsFollowTheLayoutAndDimWhenSelected) {
    show_images(2);
    draw();
    KLPAttachmentHostView* second = host_of(images[1]);
    ASSERT_TRUE(second);
    const double before = second->frame().y();
    // Lines typed above move the view with its attachment.
    view->textStorage()->replaceCharactersInRange({0, 0}, QStringLiteral("one\ntwo\nthree\n"));
    draw();
    // The same pointer as before shows that the view was moved and not made anew.
    ASSERT_EQ(host_of(images[1]), second);
    EXPECT_GT(second->frame().y(), before);
    // The inserted text has 14 characters, so the length is now 18 and the second image stands at
    // 16, its old index 2 moved by 14.
    EXPECT_EQ(second->frame().y(), std::floor(glyph_rect(view->textStorage()->length() - 2).y()));

    // A selection over the attachment dims its view; an empty one next to it does not.
    const plat::Index at = view->textStorage()->length() - 2;
    // A length of 1 covers the attachment's character. The length of 0 used further down is only a
    // caret in front of it.
    view->setSelectedRange({at, 1});
    draw();
    EXPECT_DOUBLE_EQ(second->alphaValue(), 0.3);
    view->setSelectedRange({at, 0});
    // The alpha is read after another draw, since the selection changed after the last one.
    draw();
    EXPECT_DOUBLE_EQ(second->alphaValue(), 1.0);
}

TEST_F(ViewShownAttachmentTest, EachTextViewHasItsOwnViewAndCleaningIsPerTextView) {
    show_images(1);
    auto other = KLPTextView::make({0, 0, 600, 400});
    configuration->setText_view(view);
    const auto image = images[0];
    ASSERT_TRUE(image->klp_view(*view));
    // This text view neither holds the text nor was drawn; asking for the view is enough to get
    // one.
    ASSERT_TRUE(image->klp_view(*other));
    EXPECT_NE(image->klp_view(*view), image->klp_view(*other));
    EXPECT_EQ(image->klp_attachment_objects().size(), 2);

    // Only the record of the given text view goes, and the view in the other one stays.
    image->klp_clean_view(other.get());
    EXPECT_EQ(image->klp_attachment_objects().size(), 1);
    EXPECT_TRUE(other->klp_attachment_views().empty());
    EXPECT_EQ(view->klp_attachment_views().size(), 1u);

    // With null no text view is singled out, so the remaining view is released too.
    image->klp_clean_view(nullptr);
    EXPECT_TRUE(view->klp_attachment_views().empty());
    // After cleaning, klp_view answers null here and does not hand out a new view.
    EXPECT_FALSE(image->klp_view(*view));
    EXPECT_FALSE(image->klp_view(*other));
}

TEST_F(ViewShownAttachmentTest, ContextMenusOfferSaveOnlyForFilesAndCopyForImages) {
    const auto event = plat::Event::mouseEvent(plat::EventType::RightMouseDown, {1, 1});
    // The menu is dereferenced unchecked, so an attachment with nothing to offer has to return an
    // empty menu and not null.
    auto titles = [&](KLPViewTextAttachment& attachment) {
        QStringList names;
        const auto menu = attachment.klp_menu(event);
        for (const auto& item : menu->items())
            names << item->title();
        return names;
    };
    KLPViewTextAttachment bare;
    EXPECT_TRUE(titles(bare).isEmpty());
    KLPFileTextAttachment file(plat::FileWrapper::regular_file("text", QStringLiteral("a.txt")));
    EXPECT_EQ(titles(file), QStringList{QStringLiteral("Save\u2026")});
    EXPECT_EQ(titles(*image_attachment()),
              (QStringList{QStringLiteral("Save\u2026"), QStringLiteral("Copy Image")}));

    // The host view's menu acts on its own attachment.
    show_images(1);
    draw();
    KLPAttachmentHostView* host = host_of(images[0]);
    ASSERT_TRUE(host);
    const auto menu = host->menuForEvent(event);
    // Both entries must exist before index 1, Copy Image, is used below.
    ASSERT_EQ(menu->items().size(), 2u);
    // Emptied first, so that a PNG found afterwards can only come from the menu action.
    plat::Pasteboard::generalPasteboard()->clearContents();
    ASSERT_TRUE(menu->items()[1]->target());
    // Sends the item's action to its target directly, in place of a click.
    EXPECT_TRUE(menu->items()[1]->target()->tryToPerform(menu->items()[1]->action(), nullptr));
    EXPECT_TRUE(plat::Pasteboard::generalPasteboard()->dataForType(plat::PasteboardType::PNG));
}

TEST_F(ViewShownAttachmentTest, FileCardsShowNameAndSizeAndRedrawWhenResized) {
    struct Row {
        std::shared_ptr<plat::FileWrapper> wrapper;
        QString name;
        bool has_size;
    } rows[] = {
        {plat::FileWrapper::regular_file(QByteArray(2048, 'a'), QStringLiteral("report.pdf")),
         QStringLiteral("report.pdf"), true},
        // A folder shows no size.
        {plat::FileWrapper::directory({{QStringLiteral("x"), plat::FileWrapper::regular_file("1")}}),
         {},
         false},
    };
    // The folder's wrapper is made without a name, so it gets one here, and the expected name is
    // set to match.
    rows[1].wrapper->set_preferred_filename(QStringLiteral("Folder"));
    rows[1].name = QStringLiteral("Folder");
    for (const Row& r : rows) {
        KLPFileTextAttachment file(r.wrapper);
        const auto shown = file.klp_view(*view);
        ASSERT_TRUE(shown);
        // The attachment is not in the text here, so no layout places its view. The test sets the
        // frame and klp_layout_view passes the size on to the card.
        shown->setFrame({0, 0, 400, 120});
        file.klp_layout_view(*shown, *view);
        auto* host = dynamic_cast<plat::View*>(shown.get());
        ASSERT_EQ(host->subviews().size(), 1u);
        auto* card = dynamic_cast<KLPFileTextAttachmentView*>(host->subviews()[0].get());
        ASSERT_TRUE(card);
        EXPECT_EQ(card->name(), r.name);
        // Only the presence of a size is compared, which keeps the test independent of how 2048
        // bytes are worded.
        EXPECT_EQ(!card->size_text().isEmpty(), r.has_size) << r.name.toStdString();
        EXPECT_EQ(card->frame(), plat::Rect(0, 0, 400, 120));

        auto bitmap = card->bitmapImageRepForCachingDisplayInRect(card->bounds(), 1);
        card->cacheDisplayInRect(card->bounds(), *bitmap);
        // The card notes the size it was last drawn at, so this holds only after the drawing
        // above.
        EXPECT_EQ(card->last_bounds(), plat::Size(400, 120));
        // Cleared by hand, so that the flag found set below must come from the change of width.
        card->setNeedsDisplay(false);
        // Only the width changes: the card draws again.
        shown->setFrame({0, 0, 300, 120});
        file.klp_layout_view(*shown, *view);
        EXPECT_TRUE(card->needsDisplay());
        // The attachment is local to this pass of the loop, so its view is released before it goes
        // out of scope.
        file.klp_clean_view(nullptr);
    }
}

// A file card shows the desktop's icon for the file's type (an icon theme
// made here), and the framework's document icon when the theme has none.
TEST_F(ViewShownAttachmentTest, FileCardsShowTheDesktopsIconForTheFileType) {
    QTemporaryDir themes;
    const QString theme = themes.filePath(QStringLiteral("larkspan-test"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/128x128/mimetypes")));
    {
        // The inner block closes the file at its end, so the index is written out before Qt looks
        // the theme up.
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=larkspan-test\nDirectories=128x128/mimetypes\n\n"
                    "[128x128/mimetypes]\nSize=128\nContext=MimeTypes\nType=Fixed\n");
    }
    QImage green(128, 128, QImage::Format_ARGB32);
    green.fill(QColor(0, 200, 0));
    // Icon themes name file type icons after the MIME type with a dash for the slash, so this one
    // stands for text/plain.
    ASSERT_TRUE(green.save(theme + QStringLiteral("/128x128/mimetypes/text-plain.png")));
    // Theme name and search paths are global to Qt, so the old values are kept here and put back
    // at the end.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("larkspan-test"));

    // The returned raw pointer outlives the local shared pointer because the attachment holds on
    // to its view until klp_clean_view. A card must not be used after that call.
    const auto card_of = [&](KLPFileTextAttachment& file) {
        const auto shown = file.klp_view(*view);
        EXPECT_TRUE(shown);
        shown->setFrame({0, 0, 400, 120});
        file.klp_layout_view(*shown, *view);
        auto* host = dynamic_cast<plat::View*>(shown.get());
        return dynamic_cast<KLPFileTextAttachmentView*>(host->subviews()[0].get());
    };
    const auto text = plat::FileWrapper::regular_file("some words", QStringLiteral("notes.txt"));
    KLPFileTextAttachment text_file(text);
    KLPFileTextAttachmentView* card = card_of(text_file);
    ASSERT_TRUE(card);
    ASSERT_FALSE(card->icon().is_null());
    // The whole icon is one colour that only this theme's file supplies, so a single pixel inside
    // it identifies it.
    EXPECT_EQ(card->icon().qimage().pixelColor(40, 40), QColor(0, 200, 0));
    // Drawn in the card's icon place, left of the name.
    auto bitmap = card->bitmapImageRepForCachingDisplayInRect(card->bounds(), 1);
    card->cacheDisplayInRect(card->bounds(), *bitmap);
    EXPECT_EQ(bitmap->image().qimage().pixelColor(55, 60), QColor(0, 200, 0));
    text_file.klp_clean_view(nullptr);

    // The length is given explicitly for the three raw bytes. Neither they nor the extension
    // suggest text, and the theme has an icon for plain text only.
    const auto blob =
        plat::FileWrapper::regular_file(QByteArray("\x01\x02\x03", 3), QStringLiteral("blob.zzq"));
    KLPFileTextAttachment blob_file(blob);
    card = card_of(blob_file);
    ASSERT_TRUE(card);
    const auto docicon = KLPImageManager::shared().image_named(QStringLiteral("docicon"));
    ASSERT_TRUE(docicon);
    EXPECT_EQ(card->icon().qimage(), docicon->qimage()) << "no icon in the theme: the document icon";
    blob_file.klp_clean_view(nullptr);

    QIcon::setThemeName(name);
    QIcon::setThemeSearchPaths(paths);
}

// Needs no text view and so does without the fixture, which is why it starts the GUI application
// itself.
TEST(CopyImageTest, DeclaresTheBytesRealType) {
    attachment_test::ensure_gui_application();
    const auto pasteboard = plat::Pasteboard::generalPasteboard();
    struct Case {
        const char* format;
        QString type;
        bool same_bytes;
    } cases[] = {
        {"PNG", plat::PasteboardType::PNG, true},
        {"JPEG", plat::PasteboardType::JPEG, true},
        {"TIFF", plat::PasteboardType::TIFF, true},
        // Other formats go as the picture converted to PNG.
        {"BMP", plat::PasteboardType::PNG, false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = image_bytes(c.format);
        KLPImageTextAttachment image(plat::FileWrapper::regular_file(bytes, QStringLiteral("picture")));
        // Makes sure the format could be encoded and decoded at all, so that a failure further
        // down concerns the copying.
        ASSERT_FALSE(image.klp_image().is_null()) << c.format;
        pasteboard->clearContents();
        ASSERT_TRUE(image.copy_image()) << c.format;
        // The whole list is compared, so a second type offered next to the right one would fail
        // too.
        EXPECT_EQ(pasteboard->types(), QStringList{c.type}) << c.format;
        const auto copied = pasteboard->dataForType(c.type);
        ASSERT_TRUE(copied) << c.format;
        if (c.same_bytes) {
            EXPECT_EQ(*copied, bytes) << c.format;
        }
        // For BMP the bytes differ from the source, so decoding them is the check that a real
        // picture was copied.
        EXPECT_FALSE(plat::Image::from_data(*copied).value().is_null()) << c.format;
    }
    // No picture: the pasteboard stays as it was.
    pasteboard->clearContents();
    pasteboard->setString(QStringLiteral("kept"), plat::PasteboardType::String);
    // The name ends in .png but the bytes are no image, so the copy has to be refused on the
    // content, before the pasteboard is cleared.
    KLPImageTextAttachment broken(plat::FileWrapper::regular_file("not an image", QStringLiteral("x.png")));
    EXPECT_FALSE(broken.copy_image());
    EXPECT_EQ(pasteboard->stringForType(plat::PasteboardType::String), QStringLiteral("kept"));
}

} // namespace
