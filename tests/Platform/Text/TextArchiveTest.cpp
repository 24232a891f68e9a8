// Archiving of texts through the keyed archiver: every kind of attribute
// value comes back equal, paragraph-style and attachment subclasses keep
// their class, and damaged or unexpected archives are refused.
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"

#include "TextModelTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QImage>

#include <gtest/gtest.h>

using plat::AttributeDictionary;
using plat::AttributedString;
using plat::Color;
using plat::MutableAttributedString;
using plat::ParagraphStyle;
using plat::Range;
using plat::Value;
using plat::ValueMap;
namespace Key = plat::AttributeKey;

namespace {

// Paragraph styles told apart by class alone, as the framework's are.
class BaseStyle : public plat::ParagraphStyleSubclass<BaseStyle> {
public:
    // This name is what the archive stores for the class. It has to be the same string here, in
    // register_class in SetUpTestSuite and in allowed(), or decoding cannot get from the stored
    // name back to the class.
    QString class_name() const override { return QStringLiteral("TestBaseParagraphStyle"); }
};
// ListStyle and QuoteStyle add no fields and share the same base, so with equal settings only
// their class sets them apart.
class ListStyle : public plat::ParagraphStyleSubclass<ListStyle, BaseStyle> {
public:
    QString class_name() const override { return QStringLiteral("TestListParagraphStyle"); }
};
class QuoteStyle : public plat::ParagraphStyleSubclass<QuoteStyle, BaseStyle> {
public:
    QString class_name() const override { return QStringLiteral("TestQuoteParagraphStyle"); }
};
// One with a field of its own.
class LevelStyle : public plat::ParagraphStyleSubclass<LevelStyle, ListStyle> {
public:
    QString class_name() const override { return QStringLiteral("TestLevelParagraphStyle"); }
    // The order matters: the cast relies on ListStyle::is_equal having first turned away objects
    // of another class, and && stops there when it has.
    bool is_equal(const plat::Object& other) const override {
        return ListStyle::is_equal(other) && static_cast<const LevelStyle&>(other).level == level;
    }
    void encodeWithCoder(plat::Coder& coder) const override {
        ListStyle::encodeWithCoder(coder);
        coder.encode_integer(QStringLiteral("level"), level);
    }
    // The fields are stored by key, so level can be read before the base fields although
    // encodeWithCoder writes it after them. Whether the object is accepted is left to the base
    // class.
    bool initWithCoder(plat::Coder& coder) override {
        level = int(coder.decode_integer(QStringLiteral("level")));
        return ListStyle::initWithCoder(coder);
    }
    int level = 0;
};

// An attachment subclass with a key of its own that still lets the base
// class code its bounds and image.
class IndentAttachment : public plat::TextAttachment {
public:
    QString class_name() const override { return QStringLiteral("TestIndentAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        TextAttachment::encodeWithCoder(coder);
        coder.encode_integer(QStringLiteral("indent"), indent);
    }
    bool initWithCoder(plat::Coder& coder) override {
        indent = int(coder.decode_integer(QStringLiteral("indent")));
        return TextAttachment::initWithCoder(coder);
    }
    int indent = 0;
};

// Writes whatever "string" and "runs" it is given under the attributed
// string's class name: a forged archive.
class Forged : public plat::Object, public plat::Coding {
public:
    // Claiming the library's own class name makes the decoder build a real attributed string from
    // these fields, so its checks meet contents that were put together by hand.
    QString class_name() const override { return QStringLiteral("plat.AttributedString"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_string(QStringLiteral("string"), string);
        coder.encode_array(QStringLiteral("runs"), runs);
    }
    bool initWithCoder(plat::Coder&) override { return false; }
    QString string;
    plat::ValueList runs;
};

QSet<QString> allowed() {
    QSet<QString> classes = plat::text_model_archive_classes();
    classes += {"TestBaseParagraphStyle", "TestListParagraphStyle", "TestQuoteParagraphStyle",
                "TestLevelParagraphStyle", "TestIndentAttachment"};
    return classes;
}

// Archives the object, decodes the bytes as a T and returns the new object, or null after
// reporting the failure. The ASSERT macros need a function returning void, so failures are EXPECTs
// followed by a return, and the callers assert on the pointer.
template <class T>
std::shared_ptr<T> round_trip(const std::shared_ptr<T>& object, const QSet<QString>& classes) {
    const auto data = plat::archived_data(Value(object));
    EXPECT_OK(data) << (data.ok() ? "" : data.error().description.toStdString());
    if (!data.ok())
        return nullptr;
    auto decoded = plat::unarchived_object<T>(data.value(), classes);
    EXPECT_OK(decoded) << (decoded.ok() ? "" : decoded.error().description.toStdString());
    return decoded.ok() ? decoded.value() : nullptr;
}

// Each call builds a new font from fixed numbers, so two calls with the same flag give equal
// values made apart. Regular and bold share family, size and metrics and differ in names, weight
// and traits.
plat::Font test_font(bool bold) {
    plat::FontFace face;
    face.postscript_name = bold ? "Lato-Bold" : "Lato-Regular";
    face.family = "Lato";
    face.face = bold ? "Bold" : "Regular";
    face.weight = bold ? 9 : 5;
    face.traits = bold ? plat::FontTraits(plat::BoldTrait) : 0;
    face.ascender = 0.987;
    face.descender = -0.213;
    face.leading = 0.01;
    return plat::Font(face, 17.5);
}

struct TextArchiveTest : ::testing::Test {
    static void SetUpTestSuite() {
        auto& registry = plat::ClassRegistry::shared();
        registry.register_class<BaseStyle>("TestBaseParagraphStyle");
        registry.register_class<ListStyle>("TestListParagraphStyle");
        registry.register_class<QuoteStyle>("TestQuoteParagraphStyle");
        registry.register_class<LevelStyle>("TestLevelParagraphStyle");
        registry.register_class<IndentAttachment>("TestIndentAttachment");
    }
};

} // namespace

TEST_F(TextArchiveTest, ATextWithEveryKindOfAttributeComesBackEqual) {
    const AttributeDictionary body{{Key::Font, plat::font_value(test_font(false))},
                                   {Key::ForegroundColor, plat::color_value(Color::white(0.2, 1))}};
    MutableAttributedString text;

    // A heading: the model object's dictionary plus its uuid key.
    AttributeDictionary heading = body;
    heading.insert(Key::Font, plat::font_value(test_font(true)));
    // A map inside an attribute, with strings and a number in it, checks that nested values
    // survive. The next insert uses the same identifier as a key, so keys that are themselves data
    // are covered too.
    heading.insert("custom_heading", ValueMap{{"class", "KLPOutlineObject"},
                                              {"uuid", "8C1A7E52-0D55-4C8B-9E2A-3F4B5C6D7E8F"},
                                              {"outline_type", 10},
                                              {"title", "Plans"}});
    heading.insert("8C1A7E52-0D55-4C8B-9E2A-3F4B5C6D7E8F", "uuid");
    text.appendAttributedString(AttributedString("Plans\n", heading));

    // A list line: a list paragraph-style subclass, its list attributes, and
    // a list-symbol attachment (a subclass) with a tab.
    auto list_style = std::make_shared<ListStyle>();
    list_style->setHeadIndent(28);
    // One tab at 1 comes before the twelve default ones, thirteen in all, so a reader that fell
    // back to the default stops would be noticed.
    std::vector<plat::TextTab> tabs{{plat::TextTabAlignment::Left, 1}};
    tabs.insert(tabs.end(), ParagraphStyle::default_tab_stops().begin(),
                ParagraphStyle::default_tab_stops().end());
    list_style->setTabStops(tabs);
    list_style->setTextLists({{"{disc}"}});
    AttributeDictionary list = body;
    list.insert(Key::ParagraphStyle, Value(list_style));
    list.insert("custom_list", 1);
    list.insert("custom_unordered_list", 1);
    auto marker = std::make_shared<IndentAttachment>();
    marker->indent = 2;
    marker->setBounds({0, -3, 16, 16});
    // The image is 4 by 2 pixels at scale 2, which is a size of 2 by 1. Checking both pixel width
    // and size below shows that the scale is stored as well.
    marker->setImage(plat::Image::from_qimage(QImage(4, 2, QImage::Format_ARGB32), 2));
    marker->setFileWrapper(plat::FileWrapper::regular_file("contents\n", "notes.txt"));
    text.appendAttributedString(AttributedString::attributedStringWithAttachment(marker, list));
    text.appendAttributedString(AttributedString("\tmilk ", list));

    // Links (an address object and a plain string), colours of every space,
    // underline, kern, and a quote style next to a base style with equal
    // fields.
    AttributeDictionary link = body;
    link.insert(Key::Link, plat::url_value(QUrl("https://example.org/a b?q=ü#frag")));
    link.insert(Key::UnderlineStyle, plat::UnderlineStyleSingle);
    link.insert(Key::Kern, 4.25);
    link.insert("custom_link_icon", 1);
    text.appendAttributedString(AttributedString("site", link));
    AttributeDictionary string_link = body;
    string_link.insert(Key::Link, "note://4B1E");
    text.appendAttributedString(AttributedString("note\n", string_link));
    // Gives the six pieces strikethrough values 0 to 5. The first is an explicit 0, which has to
    // come back as a stored value and not as a missing key.
    int i = 0;
    for (const Color& c : {Color::device_rgb(0.1, 0.2, 0.3, 0.4), Color::srgb(1, 0.5, 0, 1),
                           Color::white(2.0 / 3), Color::system(plat::SystemColor::SecondaryLabel),
                           Color::pattern("stripes"), Color::hsb(50.0 / 360, 1, 1)}) {
        AttributeDictionary coloured = body;
        coloured.insert(Key::BackgroundColor, plat::color_value(c));
        coloured.insert(Key::StrikethroughStyle, i++);
        text.appendAttributedString(AttributedString("c", coloured));
    }
    AttributeDictionary quote = body;
    quote.insert(Key::ParagraphStyle, Value(std::make_shared<QuoteStyle>()));
    text.appendAttributedString(AttributedString("\nquoted\n", quote));
    AttributeDictionary base = body;
    // LevelStyle is three subclasses below ParagraphStyle, and 3 differs from the default 0, so a
    // field lost on the way through the base calls would show.
    auto level_style = std::make_shared<LevelStyle>();
    level_style->level = 3;
    base.insert(Key::ParagraphStyle, Value(level_style));
    text.appendAttributedString(AttributedString("levelled", base));

    const auto original = std::make_shared<MutableAttributedString>(text);
    const auto decoded = round_trip(original, allowed());
    ASSERT_TRUE(decoded);

    // The attachment is a new object of the same class with the same state...
    Range at;
    // "Plans\n" takes indexes 0 to 5, so the attachment character is at 6. The range stored in at
    // is used again below to put the marker back.
    const auto attachment = decoded->attribute(Key::Attachment, 6, &at).to_object_as<IndentAttachment>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(at, Range(6, 1));
    EXPECT_EQ(attachment->indent, 2);
    EXPECT_EQ(attachment->bounds(), (plat::Rect{0, -3, 16, 16}));
    EXPECT_EQ(attachment->image().pixel_width(), 4);
    EXPECT_EQ(attachment->image().size(), (plat::Size{2, 1}));
    ASSERT_TRUE(attachment->fileWrapper());
    EXPECT_TRUE(attachment->fileWrapper()->is_equal(*marker->fileWrapper()));
    // ...and everything else is equal by value: with the original attachment
    // put back, the whole text is equal.
    decoded->addAttribute(Key::Attachment, Value(std::static_pointer_cast<plat::Object>(marker)), at);
    EXPECT_EQ(*decoded, *original);
    EXPECT_EQ(decoded->run_count(), original->run_count());
    // Counting the pieces: heading 0 to 5, marker 6, "\tmilk " 7 to 12, "site" 13 to 16, "note\n"
    // 17 to 21, six colour letters 22 to 27, then a newline at 28. Index 30 is the second letter
    // of "quoted".
    EXPECT_TRUE(decoded->attribute(Key::ParagraphStyle, 30).to_object_as<QuoteStyle>());
}

TEST_F(TextArchiveTest, ATextStorageComesBackAsAStorage) {
    // round_trip asks for a TextStorage here, not just for some attributed string. The fixture
    // adds nothing for this class; the library's own list and registrations have to cover it.
    const auto storage = std::make_shared<plat::TextStorage>("stored", AttributeDictionary{{"k", 1}});
    const auto decoded = round_trip(storage, allowed());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *storage);
}

TEST_F(TextArchiveTest, UnlistedClassesAndForgedRunsAreRefused) {
    const auto text = std::make_shared<MutableAttributedString>(
        "quote", AttributeDictionary{{Key::ParagraphStyle, Value(std::make_shared<QuoteStyle>())}});
    const auto data = plat::archived_data(Value(text));
    ASSERT_OK(data);
    // QuoteStyle is registered, yet the library's list does not name it, so being registered is
    // not enough. Writing the archive succeeds; the refusal comes on reading.
    const auto refused = plat::unarchived_value(data.value(), plat::text_model_archive_classes());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, int(plat::KeyedArchiveError::ClassNotAllowed));

    // The runs are set against "abc", whose length is 3. The lengths 0 and 3, and -1 and 4, both
    // add up to 3, so a reader that compared only the sum would accept them; each length has to be
    // positive on its own. The string "3" must not be converted to a number.
    struct Row {
        const char* name;
        plat::ValueList runs;
    } rows[] = {
        {"runs longer than the text", {ValueMap{{"length", 5}, {"attributes", ValueMap{}}}}},
        {"runs shorter than the text", {ValueMap{{"length", 2}, {"attributes", ValueMap{}}}}},
        {"an empty run", {ValueMap{{"length", 0}}, ValueMap{{"length", 3}}}},
        {"a negative run", {ValueMap{{"length", -1}}, ValueMap{{"length", 4}}}},
        {"a run without a length", {ValueMap{{"attributes", ValueMap{}}}}},
        {"a run that is not a record", {Value(3ll)}},
        {"a length that is not a number", {ValueMap{{"length", "3"}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto forged = std::make_shared<Forged>();
        forged->string = "abc";
        forged->runs = r.runs;
        const auto bytes = plat::archived_data(Value(std::static_pointer_cast<plat::Object>(forged)));
        ASSERT_OK(bytes);
        const auto result = plat::unarchived_value(bytes.value(), plat::text_model_archive_classes());
        ASSERT_FALSE(result.ok());
        // Refused and not ClassNotAllowed: the borrowed class name is on the list, and it is the
        // contents that are turned down.
        EXPECT_EQ(result.error().code, int(plat::KeyedArchiveError::Refused));
    }
}

TEST(ParagraphStyleTest, CopiesKeepTheirClassAndClassSeparatesEqualFields) {
    EXPECT_EQ(ParagraphStyle::default_tab_stops().size(), 12u);
    EXPECT_EQ(ParagraphStyle::default_tab_stops()[11].location, 336);
    EXPECT_EQ(ParagraphStyle().tabStops(), ParagraphStyle::default_tab_stops());

    auto quote = std::make_shared<QuoteStyle>();
    quote->setHeadIndent(10);
    // The pointer is to a ParagraphStyle, but the object behind it has to be a QuoteStyle still.
    // LevelStyle has no copying code of its own, so its level below gets across through
    // ParagraphStyleSubclass.
    const std::shared_ptr<ParagraphStyle> copy = quote->copy();
    EXPECT_TRUE(std::dynamic_pointer_cast<QuoteStyle>(copy));
    EXPECT_TRUE(copy->is_equal(*quote));
    copy->setHeadIndent(20);
    EXPECT_EQ(quote->headIndent(), 10); // a copy, not the same object
    auto level = std::make_shared<LevelStyle>();
    level->level = 2;
    const auto level_copy = std::dynamic_pointer_cast<LevelStyle>(level->copy());
    ASSERT_TRUE(level_copy);
    EXPECT_EQ(level_copy->level, 2);

    // Equal fields, different classes: different values, so two lines styled
    // as quote and as list stay apart.
    const auto list = std::make_shared<ListStyle>();
    list->setHeadIndent(10);
    EXPECT_FALSE(list->is_equal(*quote));
    EXPECT_FALSE(ParagraphStyle().is_equal(BaseStyle()));
    MutableAttributedString s("q\n", {{Key::ParagraphStyle, Value(quote)}});
    s.appendAttributedString(AttributedString("l\n", {{Key::ParagraphStyle, Value(list)}}));
    // Neighbouring runs with equal attributes are joined, so a comparison that ignored the class
    // would leave one run here, and one line would take the other's style.
    EXPECT_EQ(s.run_count(), 2u);
}

TEST(AttributeValuesTest, FontsColoursAndLinksReadBack) {
    EXPECT_EQ(plat::font_of(plat::font_value(test_font(true))), test_font(true));
    EXPECT_EQ(plat::color_of(plat::color_value(Color::white(0.5))), Color::white(0.5));
    EXPECT_FALSE(plat::font_of(plat::color_value(Color::white(0.5))));
    EXPECT_FALSE(plat::color_of(Value("red")));
    // Equal by value, so runs carrying equal fonts made apart coalesce.
    EXPECT_EQ(plat::font_value(test_font(false)), plat::font_value(test_font(false)));
    EXPECT_NE(plat::font_value(test_font(false)), plat::font_value(test_font(true)));
    EXPECT_EQ(plat::color_value(Color::white(0.5)), plat::color_value(Color::white(0.5)));
    EXPECT_NE(plat::color_value(Color::white(0.5)), plat::color_value(Color::white(0.25)));
    EXPECT_EQ(plat::url_value(QUrl("https://example.org/a")), plat::url_value(QUrl("https://example.org/a")));
    EXPECT_NE(plat::url_value(QUrl("https://example.org/a")), plat::url_value(QUrl("https://example.org/b")));
    // A value of one kind never equals one of another.
    EXPECT_NE(plat::font_value(test_font(false)), plat::color_value(Color::white(0.5)));
    EXPECT_NE(plat::color_value(Color::white(0.5)), plat::url_value(QUrl("https://example.org/a")));
    EXPECT_NE(plat::url_value(QUrl("https://example.org/a")), plat::font_value(test_font(false)));

    // link_url takes both forms a link can have, the address value and a plain string. A number is
    // neither, so it gives no link.
    EXPECT_EQ(plat::link_url(plat::url_value(QUrl("https://example.org"))), QUrl("https://example.org"));
    EXPECT_EQ(plat::link_url(Value("mailto:a@example.org")), QUrl("mailto:a@example.org"));
    EXPECT_FALSE(plat::link_url(Value("")));
    EXPECT_FALSE(plat::link_url(Value(3)));
}

// Runs written by another writer: equal neighbours are joined, a run without
// attributes has none, and keys a run should not hold are passed over.
TEST_F(TextArchiveTest, HandWrittenRunsAreReadFieldByField) {
    const ValueMap bold{{Key::Font, plat::font_value(test_font(true))}};
    auto forged = std::make_shared<Forged>();
    forged->string = "abcdef";
    // The lengths 1, 2 and 3 add up to the six letters. The first two runs are both bold and join
    // to {0, 3}; the third stays {3, 3}, which makes two runs. The "extra" key sits beside the
    // attributes and not in them, so it must not turn up in the result.
    forged->runs = {
        ValueMap{{"length", 1}, {"attributes", bold}},
        ValueMap{{"length", 2}, {"attributes", bold}, {"extra", "ignored"}},
        ValueMap{{"length", 3}},
    };
    const auto bytes = plat::archived_data(Value(std::static_pointer_cast<plat::Object>(forged)));
    ASSERT_OK(bytes);
    const auto text =
        plat::unarchived_object<plat::AttributedString>(bytes.value(), plat::text_model_archive_classes());
    ASSERT_OK(text);
    ASSERT_EQ(text.value()->string(), "abcdef");
    EXPECT_EQ(text.value()->run_count(), 2u);
    plat::Range run;
    EXPECT_EQ(text.value()->attributesAtIndex(0, &run), bold);
    EXPECT_EQ(run, (plat::Range{0, 3}));
    EXPECT_TRUE(text.value()->attributesAtIndex(3, &run).isEmpty());
    EXPECT_EQ(run, (plat::Range{3, 3}));
}

// Runs whose attributes are equal are read into one shared dictionary; a
// change to one of them must leave the others as they were.
TEST_F(TextArchiveTest, RunsSharingOneDictionaryChangeApart) {
    const ValueMap tag{{"name", "#work"}, {"count", 2}};
    const AttributeDictionary tagged{{Key::Font, plat::font_value(test_font(true))}, {"tag", tag}};
    auto written = std::make_shared<MutableAttributedString>("one two three");
    // "one" is at 0 to 2 and "three" at 8 to 12. The part between stays without attributes, so the
    // two tagged runs are not neighbours and cannot be joined.
    written->setAttributes(tagged, {0, 3});
    written->setAttributes(tagged, {8, 5});
    const MutableAttributedString original(*written);

    const auto read = round_trip(written, allowed());
    ASSERT_TRUE(read);
    ASSERT_EQ(*read, original);
    // The rest of the test needs this condition: unless the two runs hold the same dictionary, the
    // changes below could not show one leaking into the other.
    EXPECT_TRUE(read->attributesAtIndex(0).isSharedWith(read->attributesAtIndex(8)));

    // The three changes cover different stretches: the colour all of "one", the new tag only index
    // 1, and the font is removed only at 10. A change made in the shared dictionary itself would
    // show up in the other word too.
    read->addAttribute(Key::ForegroundColor, plat::color_value(Color::named(plat::NamedColor::Red)), {0, 3});
    read->addAttribute("tag", ValueMap{{"name", "#home"}}, {1, 1});
    read->removeAttribute(Key::Font, {10, 1});
    Range run;
    EXPECT_EQ(read->attributesAtIndex(8, &run), tagged);
    // The second run began as {8, 5}. Without its font index 10 stands alone, so the untouched
    // part before it is {8, 2}, and 11 to 12 follow with the full attributes.
    EXPECT_EQ(run, (Range{8, 2}));
    EXPECT_EQ(read->attributesAtIndex(12, &run), tagged);
    EXPECT_EQ(read->attributesAtIndex(0, &run).value(Key::ForegroundColor),
              plat::color_value(Color::named(plat::NamedColor::Red)));
    EXPECT_EQ(read->attributesAtIndex(1).value("tag"), Value(ValueMap{{"name", "#home"}}));
    EXPECT_EQ(read->attributesAtIndex(2).value("tag"), Value(tag));
    EXPECT_EQ(read->attributesAtIndex(10).value("tag"), Value(tag));
    EXPECT_FALSE(read->attributesAtIndex(10).contains(Key::Font));
    // The text it was read from is untouched as well.
    EXPECT_EQ(*written, original);
}
