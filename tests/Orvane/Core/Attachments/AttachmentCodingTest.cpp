// The attachment tree in archives: every class under its own name with
// exactly its keys, rebuilt state after decoding, and the whitelist.

#include "AttachmentTestSupport.h"

#include "Orvane/Core/Attachments/KLPAttachmentClasses.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using attachment_test::MapCoder;
using plat::Value;
using plat::ValueMap;

namespace {

// Puts the attachment classes through their archive form and checks what is written, what comes
// back and what is refused. A table of rows gives a factory and the expected keys for each class;
// the tests encode into a plain map to see single keys, or send a whole text through the real
// archiver to see the objects rebuilt. The guid is handled apart from the other keys because it
// differs from object to object. Later tests cover missing keys, the drawing and copying of guids,
// and the list of class names that decoding accepts.
const QString kGuid = QStringLiteral("klp_attachment_guid");

QByteArray png_bytes(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes through its pointer into the array declared just before it, so the encoded
    // picture needs no file on disk.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::shared_ptr<plat::FileWrapper> image_wrapper() {
    // Width and height differ, so a picture rebuilt with the two swapped would not match the 6 by
    // 4 expected later.
    return plat::FileWrapper::regular_file(png_bytes(6, 4, Qt::red), QStringLiteral("photo.png"));
}

// What the attachment writes, without its guid.
ValueMap encoded_keys(const KLPBaseTextAttachment& attachment) {
    // The coder's first argument is false for writing and true for reading; a reading coder also
    // takes the map to read from.
    MapCoder coder(false);
    attachment.encodeWithCoder(coder);
    EXPECT_FALSE(coder.failed);
    // The guid is random, so no expected map could list it. With it gone the maps can be compared
    // as wholes, and an extra key fails just like a missing one.
    coder.values.remove(kGuid);
    return coder.values;
}

struct Row {
    const char* name;
    // A factory and not a finished object: each test gets new attachments with guids of their own,
    // and no test sees changes made by another.
    std::function<std::shared_ptr<KLPBaseTextAttachment>()> make;
    ValueMap keys; // exactly what the class writes besides its guid
};

std::vector<Row> every_class() {
    // The files, picture and text made here are used both by the factories and by the expected
    // keys. The factories capture them by value because they run after this function has returned.
    const auto wrapper = image_wrapper();
    const auto csv = plat::FileWrapper::regular_file("x,a\ns1,1\n", QStringLiteral("data.csv"));
    const plat::Image preview = plat::Image::from_data(png_bytes(3, 3, Qt::blue)).value();
    const plat::AttributedString nested(QStringLiteral("inside the note"), {{QStringLiteral("custom_x"), 1}});
    KLPSimpleTableViewTextAttachment table;
    // The expected table content is taken from a filled table itself, so the row does not depend
    // on the exact markup the class produces.
    table.populate_josn(
        {{"headers", plat::ValueList{"a", "b"}}, {"rows", plat::ValueList{plat::ValueList{"1", "2"}}}});
    const QString table_html = *table.klp_attach_html();

    // An empty map means that the class writes its guid and nothing more. The list symbols also
    // write their indent, which is 0 here because no factory sets it.
    return {
        {"KLPBaseTextAttachment", [] { return std::make_shared<KLPBaseTextAttachment>(); }, {}},
        {"KLPListSymbolTextAttachment",
         [] { return std::make_shared<KLPListSymbolTextAttachment>(); },
         {{"indent", 0}}},
        {"KLPCheckboxTextAttachment",
         [] {
             auto a = std::make_shared<KLPCheckboxTextAttachment>();
             a->setCheck_status(true);
             return a;
         },
         {{"indent", 0}, {"check_status", true}}},
        {"KLPNumberTextAttachment",
         [] {
             auto a = std::make_shared<KLPNumberTextAttachment>();
             // A negative number shows that the sign survives being stored.
             a->setNumber(-12);
             return a;
         },
         {{"indent", 0}, {"number", -12}}},
        {"KLPDashTextAttachment", [] { return std::make_shared<KLPDashTextAttachment>(); }, {{"indent", 0}}},
        {"KLPLineTextAttachment", [] { return std::make_shared<KLPLineTextAttachment>(); }, {}},
        {"KLPNoteTextAttachment",
         [nested] {
             auto a = std::make_shared<KLPNoteTextAttachment>();
             // The note holds an attributed text of its own, so in the round trip a text is
             // archived inside an attachment inside a text. The custom attribute shows that more
             // than the characters is kept.
             a->setNote_text(nested);
             return a;
         },
         {{"note_text", Value(std::make_shared<plat::AttributedString>(nested))}}},
        {"KLPViewTextAttachment", [] { return std::make_shared<KLPViewTextAttachment>(); }, {}},
        {"KLPFileTextAttachment",
         [csv] { return std::make_shared<KLPFileTextAttachment>(csv); },
         {{"file_fw", Value(csv)}}},
        {"KLPImageTextAttachment",
         [wrapper] { return std::make_shared<KLPImageTextAttachment>(wrapper); },
         {{"img_fw", Value(wrapper)}}},
        {"KLPJotDrawTextAttachment",
         [wrapper] {
             // The preview picture passed in is empty; only the image file and the stroke data
             // reach the archive, the latter as raw bytes.
             auto a =
                 std::make_shared<KLPJotDrawTextAttachment>(wrapper, plat::Image(), QByteArray("PK\3\4zip"));
             a->fill_content();
             return a;
         },
         {{"img_fw", Value(wrapper)}, {"stroke_datax", QByteArray("PK\3\4zip")}}},
        {"KLPSnapshotWebAttachment",
         [preview] {
             // The snapshot is given a picture and a chart, but writes neither of them: its
             // expected map is empty.
             return std::make_shared<KLPSnapshotWebAttachment>(
                 preview, std::make_shared<KLPChartViewTextAttachment>());
         },
         {}},
        {"KLPLinkViewTextAttachment",
         [preview] {
             auto a = std::make_shared<KLPLinkViewTextAttachment>(
                 QUrl(QStringLiteral("https://example.org/a?b=1")));
             a->setMy_image(preview);
             // The fetch state is written as a plain yes or no, the address as text and the
             // picture as PNG bytes.
             a->setConnected(KLPLinkViewTextAttachment::Done);
             return a;
         },
         {{"content_url", "https://example.org/a?b=1"},
          {"content_image", preview.png_data().value()},
          {"content_connected", true}}},
        {"KLPWebViewTextAttachment",
         [] {
             auto a = std::make_shared<KLPWebViewTextAttachment>();
             a->klp_attach_set_html(QStringLiteral("<p>x</p>"));
             return a;
         },
         {{"content_html", "<p>x</p>"}}},
        {"KLPCodeBlockViewTextAttachment",
         [] {
             auto a = std::make_shared<KLPCodeBlockViewTextAttachment>();
             // The key is content_html for each class built on HTML content, even where the
             // content is program text, as here, or a formula.
             a->klp_attach_set_html(QStringLiteral("print(1)"));
             return a;
         },
         {{"content_html", "print(1)"}}},
        {"KLPSimpleTableViewTextAttachment",
         [table_html] {
             auto a = std::make_shared<KLPSimpleTableViewTextAttachment>();
             a->klp_attach_set_html(table_html);
             return a;
         },
         {{"content_html", table_html}}},
        {"KLPTableViewTextAttachment", [] { return std::make_shared<KLPTableViewTextAttachment>(); }, {}},
        {"KLPChartViewTextAttachment",
         [] {
             auto a = std::make_shared<KLPChartViewTextAttachment>();
             // A chart is stored as its data and its type, with no content_html, so its page has
             // to be built again from these two.
             a->klp_set_chart_csv(QStringLiteral("x,a\ns1,1"), QStringLiteral("line"));
             return a;
         },
         {{"chart_csv", "x,a\ns1,1"}, {"chart_type", "line"}}},
        {"KLPMathjaxViewTextAttachment",
         [] {
             auto a = std::make_shared<KLPMathjaxViewTextAttachment>();
             a->klp_attach_set_html(QStringLiteral("E=mc^2"));
             return a;
         },
         {{"content_html", "E=mc^2"}}},
    };
}

std::shared_ptr<plat::AttributedString> round_trip(const plat::AttributedString& text) {
    // The text is copied into a shared object because the archiver takes a value, and the result
    // is plain bytes, so nothing of the original objects can leak into the decoded text.
    auto data = plat::archived_data(Value(std::make_shared<plat::AttributedString>(text)));
    // This function returns a value, so a fatal assertion cannot be used in it. It reports the
    // failure, returns null, and leaves it to the caller to stop.
    EXPECT_OK(data) << (data.ok() ? "" : data.error().description.toStdString());
    if (!data)
        return nullptr;
    auto back =
        plat::unarchived_object<plat::AttributedString>(data.value(), klp_note_text_archive_classes());
    EXPECT_OK(back) << (back.ok() ? "" : back.error().description.toStdString());
    return back ? back.value() : nullptr;
}

// A class outside the tree that would otherwise decode.
class StrangeAttachment : public KLPDashTextAttachment {
public:
    // Only the name differs; reading and writing are inherited from the dash attachment.
    QString class_name() const override { return QStringLiteral("StrangeAttachment"); }
};
// Registering the name makes the class one that can be built while decoding, so a refusal must
// come from the list of allowed classes and not from an unknown name.
const plat::ClassRegistration<StrangeAttachment> kStrange(QStringLiteral("StrangeAttachment"));

} // namespace

TEST(AttachmentCodingTest, EveryClassWritesItsGuidAndExactlyItsOwnKeys) {
    for (const Row& row : every_class()) {
        SCOPED_TRACE(row.name);
        const auto attachment = row.make();
        EXPECT_EQ(attachment->class_name(), QString::fromLatin1(row.name));
        // This coder keeps the guid so that it can be checked by itself, which encoded_keys cannot
        // do because it strips it.
        MapCoder coder(false);
        attachment->encodeWithCoder(coder);
        EXPECT_EQ(coder.values.value(kGuid), Value(attachment->klp_attachment_guid()));
        EXPECT_TRUE(plat::is_canonical_uuid(attachment->klp_attachment_guid()));
        // Never the platform attachment's own image, bounds or file.
        EXPECT_EQ(encoded_keys(*attachment), row.keys);
    }
}

TEST(AttachmentCodingTest, EveryClassSurvivesAnArchiveRoundTripInsideAText) {
    const std::vector<Row> rows = every_class();
    // The six characters here fix all later positions: each attachment takes one character and is
    // followed by a space.
    plat::MutableAttributedString text(QStringLiteral("start "));
    std::vector<std::shared_ptr<KLPBaseTextAttachment>> originals;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        originals.push_back(rows[i].make());
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
            originals.back(), {{QStringLiteral("custom_row"), int(i)}}));
        text.appendAttributedString(plat::AttributedString(QStringLiteral(" ")));
    }
    const auto back = round_trip(text);
    ASSERT_TRUE(back);
    // The positions used below only make sense if the characters came back unchanged, so a
    // difference ends the test here.
    ASSERT_EQ(back->string(), text.string());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // Row 0 sits at 6, row 1 at 8, row 3 at 6 + 2 * 3 = 12.
        const plat::Index at = 6 + 2 * plat::Index(i);
        EXPECT_EQ(back->attribute(QStringLiteral("custom_row"), at), Value(int(i)));
        const auto decoded =
            back->attribute(plat::AttributeKey::Attachment, at).to_object_as<KLPBaseTextAttachment>();
        ASSERT_TRUE(decoded);
        // A new object must come back; the same pointer would mean that nothing had been decoded.
        EXPECT_NE(decoded, originals[i]);
        EXPECT_EQ(decoded->class_name(), QString::fromLatin1(rows[i].name));
        EXPECT_EQ(decoded->klp_attachment_guid(), originals[i]->klp_attachment_guid());
        // Encoding the decoded attachment again shows fields lost on reading. For the link this
        // works although its state comes back as Fetching and not Done, because both are written
        // as true.
        EXPECT_EQ(encoded_keys(*decoded), rows[i].keys);
    }
}

TEST(AttachmentCodingTest, DecodingRebuildsWhatIsNotArchived) {
    plat::MutableAttributedString text;
    const auto wrapper = image_wrapper();
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    math->klp_attach_set_html(QStringLiteral("a^2"));
    // The text starts empty and each attachment takes one character, so the place in this list is
    // also the position in the text.
    const std::vector<std::shared_ptr<plat::TextAttachment>> attachments{
        std::make_shared<KLPImageTextAttachment>(wrapper), std::make_shared<KLPNoteTextAttachment>(),
        std::make_shared<KLPCheckboxTextAttachment>(), math};
    for (const auto& a : attachments)
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(a));
    const auto back = round_trip(text);
    ASSERT_TRUE(back);
    auto at = [&](int i) { return back->attribute(plat::AttributeKey::Attachment, i); };

    // The image's picture is made again from its file.
    const auto image = at(0).to_object_as<KLPImageTextAttachment>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->klp_image().size(), (plat::Size{6, 4}));
    // Contents are compared, not addresses, since decoding makes a new wrapper.
    EXPECT_TRUE(image->klp_file_wrapper()->is_equal(*wrapper));
    // The sticky note shows the framework's note picture, the symbol the placeholder.
    const auto note = at(1).to_object_as<KLPNoteTextAttachment>();
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->my_image().is_null());
    // Equal cache keys mean that the picture shown is the note picture itself and not merely one
    // of the same size.
    EXPECT_EQ(note->image().cache_key(), note->my_image().cache_key());
    // A note that never had a text comes back without one, not with an empty one.
    EXPECT_FALSE(note->note_text());
    const auto box = at(2).to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->image().size(), box->dummy_image().size());
    EXPECT_FALSE(box->image().is_null());
    // The formula is taken from the content.
    EXPECT_EQ(at(3).to_object_as<KLPMathjaxViewTextAttachment>()->mathjax_experssion(),
              QStringLiteral("a^2"));
}

TEST(AttachmentCodingTest, MissingKeysDecodeAsNothingZeroOrNo) {
    {
        SCOPED_TRACE("no guid: a fresh one; a checkbox without indent");
        // Only the check mark is in the map. Decoding still succeeds: the indent reads as 0 and
        // the attachment has a valid guid.
        MapCoder coder(true, {{"check_status", true}});
        KLPCheckboxTextAttachment box;
        const QString made = box.klp_attachment_guid();
        ASSERT_TRUE(box.initWithCoder(coder));
        EXPECT_TRUE(plat::is_canonical_uuid(box.klp_attachment_guid()));
        EXPECT_TRUE(box.check_status());
        EXPECT_EQ(box.indent(), 0);
    }
    {
        SCOPED_TRACE("an archived guid is kept; indent read back");
        MapCoder coder(true, {{kGuid, "GUID-FROM-FILE"}, {"indent", 2}, {"number", 7}});
        KLPNumberTextAttachment number;
        ASSERT_TRUE(number.initWithCoder(coder));
        // A stored guid is taken as it stands, without a check that it has the form of a UUID.
        EXPECT_EQ(number.klp_attachment_guid(), QStringLiteral("GUID-FROM-FILE"));
        EXPECT_EQ(number.indent(), 2);
        EXPECT_EQ(number.number(), 7);
    }
    {
        SCOPED_TRACE("an image's file comes only from img_fw");
        MapCoder coder(true, {{"file_wrapper", Value(image_wrapper())}});
        KLPImageTextAttachment image;
        // The file under the other key is ignored, yet decoding reports success, so code using an
        // image attachment must be ready for one without file or picture.
        ASSERT_TRUE(image.initWithCoder(coder));
        EXPECT_FALSE(image.klp_file_wrapper());
        EXPECT_TRUE(image.klp_image().is_null());
    }
    {
        SCOPED_TRACE("web content: absent is nothing, empty is empty");
        KLPWebViewTextAttachment absent, empty;
        MapCoder none(true), blank(true, {{"content_html", ""}});
        ASSERT_TRUE(absent.initWithCoder(none));
        ASSERT_TRUE(empty.initWithCoder(blank));
        EXPECT_FALSE(absent.klp_attach_html());
        // Qt treats a null and an empty string as equal, so what counts here is that the optional
        // holds a value at all.
        EXPECT_EQ(empty.klp_attach_html(), std::optional<QString>(QString()));
    }
    {
        SCOPED_TRACE("a finished link fetch comes back as started, so it is not repeated");
        KLPLinkViewTextAttachment link;
        link.setConnected(KLPLinkViewTextAttachment::Done);
        MapCoder out(false);
        link.encodeWithCoder(out);
        KLPLinkViewTextAttachment back;
        // What the first link wrote is fed straight into the second, so the test covers both
        // directions of the same key.
        MapCoder in(true, out.values);
        ASSERT_TRUE(back.initWithCoder(in));
        // The archive holds only a yes or no, so Done cannot be told from Fetching on reading, and
        // the link settles on the state that starts no second fetch.
        EXPECT_EQ(back.connected(), KLPLinkViewTextAttachment::Fetching);
        EXPECT_TRUE(back.url().isEmpty());
    }
}

TEST(AttachmentCodingTest, ContentChangesGiveNewGuids) {
    KLPDashTextAttachment dash;
    const QString first = dash.klp_attachment_guid();
    // Each call replaces the guid, whether or not any content differs, so whoever holds the old
    // guid can tell that the attachment moved on.
    dash.klp_attachment_did_change();
    const QString second = dash.klp_attachment_guid();
    dash.klp_attachment_did_change();
    EXPECT_NE(first, second);
    EXPECT_NE(second, dash.klp_attachment_guid());
    EXPECT_TRUE(plat::is_canonical_uuid(dash.klp_attachment_guid()));

    dash.setKlp_attachment_guid(QString());
    // This call fills in a guid only when there is none: after the empty one it makes a new one,
    // and the repeat below leaves that in place.
    dash.klp_attachment_guid_init();
    EXPECT_TRUE(plat::is_canonical_uuid(dash.klp_attachment_guid()));
    const QString kept = dash.klp_attachment_guid();
    dash.klp_attachment_guid_init();
    EXPECT_EQ(dash.klp_attachment_guid(), kept);
}

// A new attachment draws its guid on first read: once, whichever thread
// reads first, never over a guid set (an empty one included), and copies
// carry the original's.
TEST(AttachmentCodingTest, GuidIsDrawnOnceOnFirstRead) {
    // An attachment draws its guid just once, so each object gives a single chance to catch two
    // threads colliding. Repeating with new objects makes a collision more likely to appear.
    for (int round = 0; round < 50; ++round) {
        KLPDashTextAttachment dash;
        constexpr int kThreads = 8;
        // Each thread writes a slot of its own, so the results need no lock.
        std::array<QString, kThreads> seen;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // The threads wait until all eight have started, so their first reads fall
                // together. Without this the first could finish before the last had begun, and the
                // test would show nothing.
                while (ready.load() < kThreads) {
                }
                seen[t] = dash.klp_attachment_guid();
            });
        // All threads must have ended before the slots are read and before the attachment they
        // refer to goes out of scope.
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_TRUE(plat::is_canonical_uuid(seen[0]));
        for (const QString& guid : seen)
            ASSERT_EQ(guid, seen[0]) << "round " << round;
    }

    const struct {
        const char* name;
        std::function<void(KLPDashTextAttachment&)> make;
        // Without a value the guid is random and only its form can be checked. An empty string is
        // a real expectation: a guid set to empty stays empty and is not drawn on the next read.
        std::optional<QString> guid; // what it reads, when known
    } states[] = {
        {"never read", [](KLPDashTextAttachment&) {}, std::nullopt},
        {"read", [](KLPDashTextAttachment& a) { (void)a.klp_attachment_guid(); }, std::nullopt},
        {"set empty before any read", [](KLPDashTextAttachment& a) { a.setKlp_attachment_guid(QString()); },
         QString()},
        {"set empty after a read",
         [](KLPDashTextAttachment& a) {
             (void)a.klp_attachment_guid();
             a.setKlp_attachment_guid(QString());
         },
         QString()},
        {"set", [](KLPDashTextAttachment& a) { a.setKlp_attachment_guid(QStringLiteral("G")); },
         QStringLiteral("G")},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        KLPDashTextAttachment original;
        state.make(original);
        // The copy is made before this loop reads the original's guid. In the never read state
        // copying must therefore settle the guid, or original and copy would each draw their own.
        const KLPDashTextAttachment copy(original);
        // The target reads a guid of its own first, so the assignment has to replace one already
        // drawn.
        KLPDashTextAttachment assigned;
        (void)assigned.klp_attachment_guid();
        assigned = original;
        const QString guid = original.klp_attachment_guid();
        if (state.guid) {
            EXPECT_EQ(guid, *state.guid);
        } else {
            EXPECT_TRUE(plat::is_canonical_uuid(guid));
        }
        EXPECT_EQ(original.klp_attachment_guid(), guid) << "read twice";
        EXPECT_EQ(copy.klp_attachment_guid(), guid);
        EXPECT_EQ(assigned.klp_attachment_guid(), guid);
        // What the archive and the description show follows the same guid.
        MapCoder out(false);
        copy.encodeWithCoder(out);
        // An empty guid is left out of the archive instead of being stored as empty text, so on
        // reading it counts as missing.
        EXPECT_EQ(out.values.contains(kGuid), !guid.isEmpty());
        if (!guid.isEmpty()) {
            EXPECT_EQ(out.values.value(kGuid), Value(guid));
        }
        EXPECT_EQ(copy.description(), QStringLiteral("KLPDashTextAttachment ") + guid);
    }
}

TEST(AttachmentCodingTest, WhitelistHoldsTheTreeAndRefusesOtherClasses) {
    const QSet<QString>& names = klp_attachment_archive_classes();
    // This is also the number of rows in every_class. A new attachment class needs its name in the
    // list before a text containing it can be decoded.
    EXPECT_EQ(names.size(), 19);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // An allowed name is of use only if the registry can build it, so each one is made and
        // must report the same name back.
        const auto made = plat::ClassRegistry::shared().make(name);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->class_name(), name);
        EXPECT_TRUE(std::dynamic_pointer_cast<KLPBaseTextAttachment>(made));
    }
    // The list for texts goes beyond the attachments: it also has to admit the text and file
    // classes that an archived text contains.
    const QSet<QString> text_classes = klp_note_text_archive_classes();
    EXPECT_TRUE(text_classes.contains(QStringLiteral("plat.MutableAttributedString")));
    EXPECT_TRUE(text_classes.contains(QStringLiteral("plat.FileWrapper")));

    // A checked checkbox line as the list formatting writes it decodes whole.
    auto box = std::make_shared<KLPCheckboxTextAttachment>();
    box->setCheck_status(true);
    const plat::AttributeDictionary line{
        {plat::AttributeKey::ParagraphStyle, Value(KLPBaseParagraphStyle::style_for_list_type(3))},
        {plat::AttributeKey::ForegroundColor, plat::color_value(plat::Color::white(0.2))}};
    plat::MutableAttributedString list_line(QStringLiteral("\tbuy milk\n"), line);
    // The attachment goes in front of the tab with the same attributes as the rest, so the whole
    // line carries one paragraph style.
    list_line.insertAttributedString(plat::AttributedString::attributedStringWithAttachment(box, line), 0);
    const auto decoded = round_trip(list_line);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->string(), list_line.string());
    // Position 5 is the space after "buy": the attachment is at 0, the tab at 1 and the word at 2
    // to 4. The list type is thus read from the text and not from the symbol.
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(decoded->attribute(plat::AttributeKey::ParagraphStyle, 5)),
              3u);
    const auto decoded_box =
        decoded->attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(decoded_box);
    EXPECT_TRUE(decoded_box->check_status());
    EXPECT_EQ(decoded_box->export_symbol(), QStringLiteral("[x]"));

    plat::MutableAttributedString text(QStringLiteral("x"));
    text.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(std::make_shared<StrangeAttachment>()));
    // Writing succeeds even with the foreign class inside, because the list of allowed classes is
    // applied on reading.
    const auto data = plat::archived_data(Value(std::make_shared<plat::AttributedString>(text)));
    ASSERT_OK(data);
    const auto back = plat::unarchived_value(data.value(), klp_note_text_archive_classes());
    // One class outside the list fails the whole text; the attachment is not dropped to save the
    // rest. The error code shows that the list was the cause and not damaged data.
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::ClassNotAllowed));
}
