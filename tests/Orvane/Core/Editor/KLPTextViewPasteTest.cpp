// Pastes and drops into the editor text view: what each kind of pasteboard
// data becomes in the note, the undo of a formatting pass, the view's
// attachment views, tracking area and cursor rectangles.

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Window.h"
#include "tests/Orvane/Core/Editor/EditorFixture.h"
#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace Type = plat::PasteboardType;
using plat::Range;

namespace {

class KLPTextViewPasteTest : public KLPTextViewTest {
protected:
    // A pasteboard holding one item with each (type, data) pair.
    static std::shared_ptr<plat::Pasteboard>
    pasteboard(std::initializer_list<std::pair<QString, QByteArray>> flavours) {
        auto board = plat::Pasteboard::pasteboardWithUniqueName();
        board->clearContents();
        for (const auto& [type, data] : flavours)
            board->setData(data, type);
        return board;
    }
    bool paste(plat::Pasteboard& board) {
        const bool read = view->readSelectionFromPasteboard(board);
        plat::MainQueue::shared().pump();
        return read;
    }
    std::vector<std::shared_ptr<plat::TextAttachment>> attachments() {
        std::vector<std::shared_ptr<plat::TextAttachment>> found;
        const auto storage = view->textStorage();
        storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                    [&](const plat::Value& value, Range, bool&) {
                                        if (auto a = value.to_object_as<plat::TextAttachment>())
                                            found.push_back(a);
                                    });
        return found;
    }
    // Drops the pasteboard on the view as the window does: enter, prepare,
    // perform, conclude.
    bool drop(plat::DraggingInfo& info) {
        view->draggingEntered(info);
        bool done = view->prepareForDragOperation(info) && view->performDragOperation(info);
        view->concludeDragOperation(info);
        plat::MainQueue::shared().pump();
        return done;
    }
    QString write_file(const QString& name, const QByteArray& data) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }
    static QByteArray png() {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const auto data = plat::Image::from_qimage(image).png_data();
        return data ? data.value() : QByteArray();
    }

    QTemporaryDir folder;
};

TEST_F(KLPTextViewPasteTest, UndoOfAFormattingPassRestoresTextAndAttributesExactly) {
    type(QStringLiteral("a **bold"));
    type(QStringLiteral("**"));
    ASSERT_TRUE(controller->before_formatting);
    const plat::AttributedString before_pass = *controller->before_formatting;
    const plat::AttributedString formatted =
        view->textStorage()->attributedSubstringFromRange(view->klp_full_range());
    ASSERT_EQ(shape(), QStringLiteral("a |bold{b}"));
    ASSERT_FALSE(formatted.isEqualToAttributedString(before_pass));

    // The pass is an undo step of its own: one undo gives back the typed
    // text exactly as it stood before the pass, a redo the formatted text.
    const auto undo = view->undoManager();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        undo->undo();
        plat::MainQueue::shared().pump();
        EXPECT_TRUE(view->textStorage()
                        ->attributedSubstringFromRange(view->klp_full_range())
                        .isEqualToAttributedString(before_pass))
            << shape().toStdString();
        undo->redo();
        plat::MainQueue::shared().pump();
        EXPECT_TRUE(view->textStorage()
                        ->attributedSubstringFromRange(view->klp_full_range())
                        .isEqualToAttributedString(formatted))
            << shape().toStdString();
    }
}

TEST_F(KLPTextViewPasteTest, HtmlKeepsTablesAndListsAndDropsScripts) {
    auto board = pasteboard(
        {{Type::HTML,
          QByteArray("<p>Shopping</p><ul><li>one</li><li>two</li></ul>"
                     "<table><tr><th>Name</th><th>Qty</th></tr><tr><td>pear</td><td>2</td></tr></table>"
                     "<script>document.title='owned'</script><p>after</p>")},
         {Type::String, QByteArray("Shopping\none\ntwo\nName Qty\npear 2\nafter")}});
    ASSERT_TRUE(paste(*board));
    const QString text = view->string();
    EXPECT_FALSE(text.contains(QStringLiteral("owned")));
    EXPECT_EQ(shape(), QStringLiteral("Shopping\n|<Dash>\tone\n<Dash>\ttwo\n{L1}|<Table>\nafter"));
    const auto found = attachments();
    std::shared_ptr<KLPSimpleTableViewTextAttachment> table;
    for (const auto& a : found)
        if (auto t = std::dynamic_pointer_cast<KLPSimpleTableViewTextAttachment>(a))
            table = t;
    ASSERT_TRUE(table);
    const auto json = table->json_table();
    ASSERT_TRUE(json);
    EXPECT_EQ(json->value(QStringLiteral("headers")),
              plat::Value(
                  plat::ValueList{plat::Value(QStringLiteral("Name")), plat::Value(QStringLiteral("Qty"))}));
    EXPECT_EQ(json->value(QStringLiteral("rows")),
              plat::Value(plat::ValueList{plat::Value(
                  plat::ValueList{plat::Value(QStringLiteral("pear")), plat::Value(QStringLiteral("2"))})}));
    // One undo takes the whole paste away.
    view->undoManager()->undo();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view->string(), QString());
}

TEST_F(KLPTextViewPasteTest, RtfKeepsBoldAndBecomesHeadingsAndLists) {
    auto board = pasteboard(
        {{Type::RTF, QByteArray("{\\rtf1\\ansi{\\colortbl;\\red200\\green0\\blue0;}"
                                "\\b\\fs48 Big title\\b0\\fs24\\par "
                                "plain \\b bold\\b0  \\cf1 red\\cf0\\par "
                                "\\pard\\ls1\\ilvl0{\\listtext\\tab \\uc0\\u8226 \\tab}Item\\par}")}});
    ASSERT_TRUE(paste(*board));
    // 24 points bold: between the means of the default heading sizes 22/18
    // and 30/22, a level-2 heading. The list item becomes a list line.
    EXPECT_EQ(shape(), QStringLiteral("Big title\n{h2}|plain |bold{b}| red\n|<Dash>\tItem{L1}"));
    // Colours of pasted text follow the note's theme like every plain run.
    const plat::Index red = view->string().indexOf(QStringLiteral("red"));
    EXPECT_EQ(plat::color_of(view->textStorage()->attribute(plat::AttributeKey::ForegroundColor, red)),
              plat::color_of(
                  configuration->original_typing_attributes().value(plat::AttributeKey::ForegroundColor)));
}

TEST_F(KLPTextViewPasteTest, PicturesInsidePastedRichTextBecomePictureAttachments) {
    const QByteArray picture = png();
    ASSERT_FALSE(picture.isEmpty());
    struct Case {
        const char* name;
        QString type;
        QByteArray data;
        const char* text;
    };
    const Case cases[] = {
        {"HTML with a data address, and one on the network that is not fetched", Type::HTML,
         "<p>before <img src=\"data:image/png;base64," + picture.toBase64() +
             "\"> after <img src=\"https://example.org/remote.png\"></p>",
         "before \uFFFC after"},
        {"RTF picture data", Type::RTF,
         "{\\rtf1\\ansi before {\\pict\\pngblip\\picw4\\pich4 " + picture.toHex() + "} after\\par}",
         "before \uFFFC after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setString(QString());
        auto board = pasteboard({{c.type, c.data}, {Type::String, QByteArray("before  after")}});
        ASSERT_TRUE(paste(*board));
        EXPECT_EQ(view->string().trimmed(), QString::fromUtf8(c.text).trimmed());
        const auto found = attachments();
        ASSERT_EQ(found.size(), 1u);
        const auto image = std::dynamic_pointer_cast<KLPImageTextAttachment>(found[0]);
        ASSERT_TRUE(image) << "a picture of the note, as an imported one";
        ASSERT_TRUE(image->klp_file_wrapper());
        EXPECT_EQ(image->klp_file_wrapper()->regular_file_contents(), picture);
        EXPECT_EQ(image->klp_file_wrapper()->preferred_filename(), QStringLiteral("image.png"));
        EXPECT_EQ(image->klp_image().size(), plat::Size(4, 4));
    }
}

// A pasted or dropped SVG that names a picture of this computer or a web
// address shows only what it draws itself.
TEST_F(KLPTextViewPasteTest, PastedAndDroppedPicturesShowNothingTheyName) {
    const svg_test::LocalPicture local(folder.path());
    net_test::LoopbackHttpServer web;
    web.set_body("/red.png", svg_test::red_png());
    const std::pair<const char*, QByteArray> documents[] = {
        {"naming a local picture", local.by_path()},
        {"naming a web address", svg_test::naming(web.url(QStringLiteral("/red.png")))}};
    const auto check_pictures = [&] {
        const auto found = attachments();
        ASSERT_EQ(found.size(), 1u);
        const auto image = std::dynamic_pointer_cast<KLPImageTextAttachment>(found[0]);
        ASSERT_TRUE(image) << "a picture of the note";
        EXPECT_FALSE(svg_test::shows_local_picture(image->klp_image().qimage()));
        EXPECT_TRUE(svg_test::shows_own_drawing(image->klp_image().qimage()));
    };
    for (const auto& [why, svg] : documents) {
        SCOPED_TRACE(why);
        view->setString(QString());
        auto board = pasteboard(
            {{Type::HTML, "<p><img src=\"data:image/svg+xml;base64," + svg.toBase64() + "\"></p>"}});
        ASSERT_TRUE(paste(*board));
        check_pictures();

        view->setString(QStringLiteral("ab"));
        auto files = plat::Pasteboard::pasteboardWithUniqueName();
        auto item = std::make_shared<plat::PasteboardItem>();
        item->setString(QUrl::fromLocalFile(write_file(QStringLiteral("design.psd"), svg)).toString(),
                        Type::FileURL);
        files->writeObjects({item});
        const plat::Rect end = view->klp_layoutManager()->klp_boundingRectForCharRange({1, 1});
        plat::DraggingInfo info(files, view->convertPoint_toView({end.max_x() + 1, end.mid_y()}, nullptr),
                                plat::DragOperationCopy);
        ASSERT_TRUE(drop(info));
        check_pictures();
    }
    EXPECT_TRUE(web.arrivals().empty());
}

TEST_F(KLPTextViewPasteTest, PastedMarkdownKeepsItsCodeSpansAsTypedOnesDo) {
    type(QStringLiteral("a `x` b"));
    const QString typed_shape = shape();
    const QString typed_text = view->string();

    view->setString(QString());
    auto board = pasteboard({{Type::String, QByteArray("a `x` b")}});
    ASSERT_TRUE(paste(*board));
    // Regression: the words lost their code style, and with it the
    // back-quotes of the note's Markdown.
    EXPECT_EQ(view->string(), typed_text);
    EXPECT_EQ(shape(), typed_shape);
    EXPECT_TRUE(shape().contains(QStringLiteral("{c}"))) << shape().toStdString();
    EXPECT_EQ(KLPExportHelper::util_export_markdown(*view->textStorage()).trimmed(), QByteArray("a `x` b"));

    view->setString(QString());
    board = pasteboard({{Type::String, QByteArray("# Notes\nrun `make -j2` then `ctest`\n- [ ] check")}});
    ASSERT_TRUE(paste(*board));
    EXPECT_TRUE(shape().startsWith(QStringLiteral("Notes\n{h1}|run |make -j2{c}| then |ctest{c}|\n")))
        << shape().toStdString();
    const QByteArray markdown = KLPExportHelper::util_export_markdown(*view->textStorage());
    EXPECT_TRUE(markdown.contains("run `make -j2` then `ctest`")) << markdown.toStdString();
}

TEST_F(KLPTextViewPasteTest, PlainTextPastesAsMarkdownUnlessARichFlavourDiffers) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> flavours;
        const char* shape;
    };
    const Case cases[] = {
        {"Markdown heading and task",
         {{Type::String, "# Title\n- [X] done"}},
         "Title\n{h1}|<Box x>\tdone{L3}"},
        {"rich text of the same characters does not stop Markdown",
         {{Type::String, "**bold**\r\n"}, {Type::RTF, "{\\rtf1 **bold**\\par}"}},
         "bold{b}"},
        {"rich text already formatted by its source wins",
         {{Type::String, "# Title"}, {Type::RTF, "{\\rtf1\\fs20 Title\\par}"}},
         "Title"},
        {"a web address pastes as its text",
         {{Type::URL, "https://example.org/x"}, {Type::String, "https://example.org/x"}},
         "https://example.org/x{link=https://example.org/x}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setString(QString());
        auto board = plat::Pasteboard::pasteboardWithUniqueName();
        board->clearContents();
        for (const auto& [type, data] : c.flavours)
            board->setData(data, type);
        ASSERT_TRUE(paste(*board));
        EXPECT_EQ(shape(), QString::fromUtf8(c.shape));
    }
}

TEST_F(KLPTextViewPasteTest, ConversionHelpers) {
    struct Markdown {
        const char* text;
        bool markdown;
    };
    const Markdown markdown[] = {
        {"", false},
        {"plain words", false},
        {"snake_case_name", false},
        {"a **word** here", true},
        {"an _emph_ word", true},
        {"`code`", true},
        {"  - item", true},
        {"12. twelve", true},
        {"###### six", true},
        {"####### seven", false},
        {"> quote", true},
        {"```", true},
        {"-not a list", false},
    };
    for (const Markdown& m : markdown)
        EXPECT_EQ(KLPTextView::klp_looks_like_markdown(QString::fromUtf8(m.text)), m.markdown) << m.text;

    EXPECT_EQ(KLPTextView::klp_normalize_markdown_tasks(QStringLiteral("- [X]  a\n  * [ ] b\n- [y] c")),
              QStringLiteral("[x] a\n  [ ] b\n- [y] c"));
    EXPECT_TRUE(
        KLPTextView::klp_same_plain_text(QStringLiteral("a\r\nb\u00a0c\n"), QStringLiteral("a\nb c")));
    EXPECT_TRUE(KLPTextView::klp_same_plain_text(QString(), QStringLiteral(" \n")));
    EXPECT_FALSE(KLPTextView::klp_same_plain_text(QStringLiteral("# Title"), QStringLiteral("Title")));

    EXPECT_EQ(KLPTextView::klp_strip_text_list_marker(QStringLiteral("\t\u2022\tItem")),
              QStringLiteral("Item"));
    EXPECT_EQ(KLPTextView::klp_strip_text_list_marker(QStringLiteral("\tItem")), QStringLiteral("Item"));
    EXPECT_EQ(KLPTextView::klp_strip_text_list_marker(QStringLiteral("  3) three")), QStringLiteral("three"));
    EXPECT_EQ(KLPTextView::klp_strip_text_list_marker(QStringLiteral("(iv) four")), QStringLiteral("four"));
    EXPECT_EQ(KLPTextView::klp_strip_text_list_marker(QStringLiteral("plain")), QStringLiteral("plain"));

    EXPECT_EQ(KLPTextView::klp_list_type_for_text_list(plat::TextList{QStringLiteral("{Decimal}.")}), 2u);
    EXPECT_EQ(KLPTextView::klp_list_type_for_text_list(plat::TextList{QStringLiteral("{lower-roman}")}), 2u);
    EXPECT_EQ(KLPTextView::klp_list_type_for_text_list(plat::TextList{QStringLiteral("{check}")}), 3u);
    EXPECT_EQ(KLPTextView::klp_list_type_for_text_list(std::nullopt), 1u);

    // Heading sizes 30, 22 and 18 without a configuration.
    view->setContent_controller(std::weak_ptr<KLPContentViewControllerProtocol>());
    EXPECT_EQ(view->klp_heading_type_for_font_size(15), 0u);
    EXPECT_EQ(view->klp_heading_type_for_font_size(24), 11u);
    EXPECT_EQ(view->klp_heading_type_for_font_size(26), 10u);
    EXPECT_EQ(view->klp_heading_type_for_font_size(19), 12u);
}

TEST_F(KLPTextViewPasteTest, CopyAndPasteInsideTheEditorKeepsFormattingWithNewIdentities) {
    type(QStringLiteral("# Head"));
    press_return();
    type(QStringLiteral("a **b** `c` d"));
    auto board = plat::Pasteboard::pasteboardWithUniqueName();
    view->setSelectedRange(view->klp_full_range());
    ASSERT_TRUE(view->writeSelectionToPasteboard_types(*board, view->writablePasteboardTypes()));
    EXPECT_TRUE(board->types().contains(Type::EditorText));
    EXPECT_EQ(board->stringForType(Type::String), QStringLiteral("Head\na b c d"));
    EXPECT_TRUE(board->dataForType(Type::RTF).value_or("").startsWith("{\\rtf1"));
    EXPECT_FALSE(view->writeSelectionToPasteboard_type(*board, Type::PDF));
    EXPECT_FALSE(view->writeSelectionToPasteboard_type(*board, Type::RTFD)) << "no reader here takes it";
    const QString original_shape = shape();
    const QString first_uuid = KLPTextAttributes::uuid_key(view->textStorage()->attributesAtIndex(0));
    ASSERT_FALSE(first_uuid.isNull());

    // Pasted over the whole text: the same formatting, a heading of its own.
    ASSERT_TRUE(paste(*board));
    EXPECT_EQ(shape(), original_shape);
    const QString second_uuid = KLPTextAttributes::uuid_key(view->textStorage()->attributesAtIndex(0));
    EXPECT_FALSE(second_uuid.isNull());
    EXPECT_NE(second_uuid, first_uuid);

    // Damaged editor data inserts nothing.
    auto damaged =
        pasteboard({{Type::EditorText, QByteArray("not an archive")}, {Type::String, QByteArray("x")}});
    const QString before = view->string();
    EXPECT_TRUE(paste(*damaged));
    EXPECT_EQ(view->string(), before);
}

TEST_F(KLPTextViewPasteTest, DroppedFilesBecomeAttachmentsEach) {
    const QString text = write_file(QStringLiteral("notes.txt"), "some text");
    const QString pdf = write_file(QStringLiteral("paper.pdf"), "%PDF-1.4 not much");
    const QString picture = write_file(QStringLiteral("dot.png"), png());
    auto board = plat::Pasteboard::pasteboardWithUniqueName();
    std::vector<std::shared_ptr<plat::PasteboardItem>> items;
    for (const QString& path : {text, pdf, picture}) {
        auto item = std::make_shared<plat::PasteboardItem>();
        item->setString(QUrl::fromLocalFile(path).toString(), Type::FileURL);
        items.push_back(item);
    }
    board->writeObjects(items);
    view->setString(QStringLiteral("ab"));
    const plat::Rect end = view->klp_layoutManager()->klp_boundingRectForCharRange({1, 1});
    plat::DraggingInfo info(board, view->convertPoint_toView({end.max_x() + 1, end.mid_y()}, nullptr),
                            plat::DragOperationCopy);
    ASSERT_TRUE(drop(info));
    EXPECT_FALSE(view->klp_is_dragging());
    const auto found = attachments();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPFileTextAttachment>(found[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPFileTextAttachment>(found[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPImageTextAttachment>(found[2]));
    EXPECT_EQ(view->string().left(2), QStringLiteral("ab"));
}

TEST_F(KLPTextViewPasteTest, PromisedFileNamesStayInsideTheDropFolder) {
    auto board = pasteboard({{Type::FilePromise, QByteArray("promise")}});
    QStringList folders;
    plat::DraggingInfo info(board, {5, 5}, plat::DragOperationCopy);
    // The source writes its files where it was told, then answers names
    // that try to reach outside.
    info.setFilePromiseWriter([&](const QString& into) {
        folders << into;
        for (const char* name : {"x", "passwd"}) {
            QFile file(QDir(into).filePath(QString::fromLatin1(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("promised ") + name);
        }
        return QStringList{QStringLiteral("../../x"), QStringLiteral("/etc/passwd")};
    });
    ASSERT_TRUE(drop(info));
    ASSERT_EQ(folders.size(), 1);
    const auto found = attachments();
    ASSERT_EQ(found.size(), 2u);
    const QStringList expected{QStringLiteral("promised x"), QStringLiteral("promised passwd")};
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto wrapper = found[i]->fileWrapper();
        ASSERT_TRUE(wrapper);
        EXPECT_EQ(wrapper->regular_file_contents(), expected[int(i)].toUtf8());
        EXPECT_FALSE(wrapper->preferred_filename().contains(u'/'));
        EXPECT_FALSE(wrapper->preferred_filename().startsWith(u'.'));
    }
}

// A view-drawn attachment's view as the editor shows it.
class AttachmentView : public plat::View, public KLPViewTextAttachmentView {
public:
    using plat::View::View;
    plat::Rect frame() const override { return plat::View::frame(); }
    void setFrame(plat::Rect frame) override { plat::View::setFrame(frame); }
    double alphaValue() const override { return plat::View::alphaValue(); }
    void setAlphaValue(double alpha) override { plat::View::setAlphaValue(alpha); }
    void setNeedsDisplay() override { plat::View::setNeedsDisplay(true); }
    void removeFromSuperview() override { plat::View::removeFromSuperview(); }
};

TEST_F(KLPTextViewPasteTest, AttachmentViewsAndTheirDragPicture) {
    auto shown = std::make_shared<AttachmentView>(plat::Rect{0, 0, 40, 20});
    auto hidden = std::make_shared<AttachmentView>(plat::Rect{0, 0, 10, 10});
    hidden->setHidden(true);
    auto plain = std::make_shared<plat::View>(plat::Rect{0, 0, 10, 10});
    auto inner = std::make_shared<plat::View>(plat::Rect{1, 1, 5, 5});
    shown->addSubview(inner);
    view->addSubview(plain);
    view->addSubview(shown);
    view->addSubview(hidden);
    const auto views = view->klp_attachment_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], shown);
    EXPECT_EQ(view->klp_attachment_view_containing(inner.get()), shown);
    EXPECT_EQ(view->klp_attachment_view_containing(shown.get()), shown);
    EXPECT_FALSE(view->klp_attachment_view_containing(plain.get()));
    EXPECT_FALSE(view->klp_attachment_view_containing(view.get()));
    EXPECT_FALSE(view->klp_attachment_view_containing(nullptr));
    EXPECT_TRUE(view->accessibilityChildren().empty());

    // The drag picture of a view-drawn attachment is its view's drawing.
    KLPViewTextAttachment::set_view_factory(
        [&](KLPTextViewProtocol&, KLPViewTextAttachment&) -> std::shared_ptr<KLPViewTextAttachmentView> {
            return shown;
        });
    auto attachment = std::make_shared<KLPViewTextAttachment>();
    attachment->setBounds({0, 0, 40, 20});
    view->textStorage()->setAttributedString(plat::AttributedString::attributedStringWithAttachment(
        attachment, configuration->original_typing_attributes()));
    const plat::Rect rect = view->klp_layoutManager()->klp_boundingRectForCharRange({0, 1});
    const auto on_it = plat::Event::mouseEvent(
        plat::EventType::LeftMouseDragged, view->convertPoint_toView({rect.mid_x(), rect.mid_y()}, nullptr));
    plat::Point origin{100, 100};
    const auto picture = view->dragImageForSelectionWithEvent(on_it, &origin);
    KLPViewTextAttachment::set_view_factory(nullptr);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), plat::Size(40, 20));
    EXPECT_EQ(origin, plat::Point(80, 110));
    EXPECT_FALSE(view->dragImageForSelectionWithEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDragged, {590, 390}), nullptr));
}

TEST_F(KLPTextViewPasteTest, TrackingAreaIsRebuiltAndResizingInvalidatesCursorRects) {
    view->updateTrackingAreas();
    const auto first = view->trackingArea();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->options(), 546u);
    view->updateTrackingAreas();
    EXPECT_NE(view->trackingArea(), first);
    EXPECT_EQ(view->trackingAreas().size(), 1u);

    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 640, 480});
    window->contentView()->addSubview(view);
    const auto ask = [&] { (void)window->cursorAtPoint({5, 5}); };
    ask();
    const int asked = controller->cursor_rect_requests;
    EXPECT_GT(asked, 0);
    // The same size: the rectangles stand; a new size: they are asked for again.
    view->setFrameSize(view->frame().size);
    ask();
    EXPECT_EQ(controller->cursor_rect_requests, asked);
    view->setFrameSize({500, 300});
    ask();
    EXPECT_EQ(controller->cursor_rect_requests, asked + 1);
    view->removeFromSuperview();
}

// A checker that finds every word misspelled.
class EveryWordMisspelled : public plat::SpellChecker {
public:
    std::vector<plat::TextCheckingResult> checkString(const QString& string, Range range,
                                                      plat::TextCheckingTypes) override {
        std::vector<plat::TextCheckingResult> results;
        static const QRegularExpression word(QStringLiteral("\\w+"));
        for (auto it = word.globalMatch(string.mid(range.location, range.length)); it.hasNext();) {
            const auto m = it.next();
            plat::TextCheckingResult result;
            result.resultType = plat::TextCheckingTypeSpelling;
            result.range = {range.location + m.capturedStart(), m.capturedLength()};
            results.push_back(result);
        }
        return results;
    }
};

TEST_F(KLPTextViewPasteTest, HeadingsAndTagsGetNoSpellingMarks) {
    plat::SpellChecker::setSharedSpellChecker(std::make_shared<EveryWordMisspelled>());
    type(QStringLiteral("# Titel"));
    press_return();
    type(QStringLiteral("wrng #tagg"));
    press_return();
    type(QStringLiteral("wrng"));
    const QString text = view->string();
    const plat::Index heading = text.indexOf(QStringLiteral("Titel"));
    const plat::Index tagged = text.indexOf(QStringLiteral("wrng #"));
    const plat::Index plain = text.lastIndexOf(QStringLiteral("wrng"));
    for (const plat::Index at : {heading, tagged, plain})
        view->checkTextInRange(view->klp_cap_range(util_str_line_range(text, {at, 0})),
                               plat::TextCheckingTypeSpelling);
    const auto marked = [&](plat::Index at) {
        return !view->layoutManager()->temporaryAttribute(plat::SpellingStateAttribute, at).is_null();
    };
    EXPECT_FALSE(marked(heading));
    EXPECT_FALSE(marked(tagged));
    EXPECT_TRUE(marked(plain));
    plat::SpellChecker::setSharedSpellChecker(nullptr);
}

TEST_F(KLPTextViewPasteTest, DraggingTheSelectionMovesItInsideTheNote) {
    const auto point_after = [&](plat::Index index) {
        const plat::Rect r = view->klp_layoutManager()->klp_boundingRectForCharRange({index, 1});
        return view->convertPoint_toView({r.max_x() + 1, r.mid_y()}, nullptr);
    };
    struct Case {
        const char* name;
        bool move;
        plat::Index drop_after; // the character the drop lands behind
        const char* result;
    };
    const Case cases[] = {
        {"moved to the end", true, 12, "one threetwo "},
        {"moved to the start", true, -1, "two one three"},
        {"copied when the drop asks for a copy", false, 12, "one two threetwo "},
        {"dropped onto itself: nothing changes", true, 5, "one two three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setString(QStringLiteral("one two three"));
        view->setSelectedRange({4, 4});
        const auto drag_event = plat::Event::mouseEvent(plat::EventType::LeftMouseDragged, point_after(5));
        const auto items = view->draggingItemsForSelection(drag_event);
        ASSERT_FALSE(items.empty());
        auto board = plat::Pasteboard::pasteboardWithUniqueName();
        std::vector<std::shared_ptr<plat::PasteboardItem>> data;
        for (const auto& item : items)
            data.push_back(item.item);
        board->writeObjects(data);
        ASSERT_TRUE(board->types().contains(Type::EditorText));

        plat::DraggingSource& source = view->selectionDraggingSource();
        source.draggingSessionWillBegin({});
        EXPECT_EQ(view->draggedRange(), Range(4, 4));
        const plat::Point at = c.drop_after < 0
                                   ? view->convertPoint_toView(view->textContainerOrigin(), nullptr)
                                   : point_after(c.drop_after);
        plat::DraggingInfo info(
            board, at, c.move ? source.sourceOperationMaskForDraggingContext(true) : plat::DragOperationCopy,
            &source);
        ASSERT_TRUE(drop(info));
        source.draggingSessionEnded({}, plat::DragOperationMove);
        EXPECT_FALSE(view->draggedRange().found());
        EXPECT_EQ(view->string(), QString::fromUtf8(c.result));
        // The move is one step to undo.
        if (c.move && c.drop_after != 5) {
            view->undoManager()->undo();
            plat::MainQueue::shared().pump();
            EXPECT_EQ(view->string(), QStringLiteral("one two three"));
        }
    }
}

TEST_F(KLPTextViewPasteTest, AClickInsideTheSelectionWithoutADragPlacesTheCaret) {
    view->setString(QStringLiteral("one two three"));
    view->setSelectedRange({4, 4});
    const plat::Rect w = view->klp_layoutManager()->klp_boundingRectForCharRange({5, 1});
    const plat::Point inside = view->convertPoint_toView({w.mid_x(), w.mid_y()}, nullptr);
    view->mouseDown(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, inside));
    EXPECT_EQ(view->selectedRange(), Range(4, 4));
    view->mouseUp(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, inside));
    EXPECT_TRUE(view->selectedRange().empty());
    EXPECT_EQ(view->selectedRange().location,
              view->characterIndexForInsertionAtPoint({w.mid_x(), w.mid_y()}));
}

TEST_F(KLPTextViewPasteTest, ThePreviewShowsTheDoubleClickedAttachmentsFile) {
    EXPECT_TRUE(view->acceptsPreviewPanelControl());
    EXPECT_EQ(view->numberOfPreviewItemsInPreviewPanel(), 1);
    EXPECT_TRUE(view->previewPanel_previewItemAtIndex(0).isEmpty());
    // The wrapper's name comes from the note: it becomes one path component.
    controller->double_clicked = std::make_shared<KLPFileTextAttachment>(
        plat::FileWrapper::regular_file("report body", QStringLiteral("../../report.txt")));
    const QUrl url = view->previewPanel_previewItemAtIndex(0);
    ASSERT_TRUE(url.isLocalFile());
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("report body"));
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("report.txt"));
}

} // namespace
