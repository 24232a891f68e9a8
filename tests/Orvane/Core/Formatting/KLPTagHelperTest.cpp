/*
 * Checks how KLPTagHelper finds, marks, renames, removes and looks up # words in a text, with a
 * headless view in place of an editor. The fixture ties that view, a text storage and two
 * recording controllers together. A test puts in a text with use(), runs line_pass() or calls a
 * helper function directly, then compares the recorded calls and the attributes left in the
 * storage. line_pass() does not insert or delete text, so a test that types or deletes changes the
 * storage first and then hands over the matching range and delta. use() swaps the storage but
 * leaves recorded calls and document tags in place, so tests clear those themselves.
 */
#include "Orvane/Core/Formatting/KLPTagHelper.h"

#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using plat::AttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

// The headless view with a note colour, a dark mode and changes it refuses.
class TagTextView : public KLPMarkdownDummyTextView {
public:
    // Empty means the note has no colour of its own, which lets a test reach the last fallback,
    // red.
    std::optional<plat::Color> note_color;
    bool dark = false;
    // Only a change of exactly this range is turned down; one that merely overlaps it goes
    // through. While this is empty, the comparison in klp_shouldChangeTextInRange holds for every
    // range, so all changes are allowed.
    std::optional<Range> refused;

    std::optional<plat::Color> klp_color_preference() const override { return note_color; }
    bool klp_dark_mode() const override { return dark; }
    bool klp_shouldChangeTextInRange(Range range, const QString&) override { return range != refused; }
};

// The plain attributes of untagged text. The kerning value gives the map some content, so
// comparing a character's attributes with body shows both that tag attributes are gone and that
// the plain ones are there.
const ValueMap body{{plat::AttributeKey::Kern, 1.0}};

class KLPTagHelperTest : public themes_test::SharedStyleSettings {
protected:
    // The members below are initialised before this body runs, so the controllers and the view
    // exist when they are joined here. The storage is still null until use() makes the first one.
    KLPTagHelperTest() {
        content->setDocument_controller_proxy(document);
        document->text_view = view;
        use(QString());
    }

    // Makes a fresh storage and gives the same object to the view and the document controller.
    // Both must be set together: if one kept the old storage, helper calls through the view and
    // checks through the document would look at different texts.
    void use(const AttributedString& text) {
        storage = std::make_shared<plat::TextStorage>(text);
        view->setStorage(storage);
        view->setOriginal_typing_attributes(body);
        view->setContent_controller(content);
        document->text_storage = storage;
    }
    void use(const QString& text) { use(AttributedString(text, body)); }

    // The line pass of an edit: every line that is not blank, in order.
    void line_pass(Range edited, plat::Index delta) {
        // A deletion is described by an empty range where the text was cut and a negative delta,
        // an insertion by the range of the new text and its length. A call with {0, 0} and 0
        // stands for a pass without any change of length.
        KLPParseObject obj;
        obj.text_storage = storage;
        obj.edited_range = edited;
        obj.delta = delta;
        // All line objects are gathered before the first check, so each check gets the complete
        // list. Blank lines get an object too, which keeps index equal to the position in the
        // list. The ranges are taken once, so they stay right only as long as the checks do not
        // change the length of the text.
        for (const Range line : util_line_ranges(storage->string(), util_attr_full_range(*storage))) {
            auto line_object = std::make_shared<KLPParseLineObject>();
            line_object->line_range = line;
            line_object->index = unsigned(obj.line_objects.size());
            obj.line_objects.append(line_object);
        }
        for (const auto& line : obj.line_objects)
            if (!util_trim(storage->string().mid(line->line_range.location, line->line_range.length))
                     .isEmpty())
                KLPTagHelper::util_check_tag_single_line(*view, obj, line->index);
    }
    // Types `text` in body attributes at `at`, then runs the line pass as
    // the editor would.
    void type(plat::Index at, const QString& text) {
        // The insertion comes first, because the pass reads the storage as it is after the edit.
        // Typing "B" at 2 into "#a" gives "#aB", then a pass with range {2, 1} and delta 1.
        storage->replaceCharactersInRange({at, 0}, AttributedString(text, body));
        line_pass({at, text.size()}, text.size());
    }

    // Gives each tagged run as "text=name", so that a difference between the marked characters and
    // the stored name shows up: "#aB=#ab" is a run spelled with a capital whose tag name is in
    // lower case. Runs whose attribute is not a dictionary are left out.
    QStringList tagged_words() const {
        QStringList words;
        storage->enumerateAttribute(KLPAttributeKey::custom_tag, util_attr_full_range(*storage), 0,
                                    [&](const plat::Value& v, Range r, bool&) {
                                        if (v.is_dictionary())
                                            words << storage->string().mid(r.location, r.length) + "=" +
                                                         v.value(QStringLiteral("name")).to_string();
                                    });
        return words;
    }

    // A tag run as the helper makes it, for texts built by hand.
    static AttributedString tag_run(const QString& text, const QString& name) {
        // Each call makes a tag of its own, so two runs with the same name are still built from
        // separate tag objects. No colour is passed in.
        return AttributedString(
            text, KLPTagHelper::util_tag_attributes_color(*make_tag(name), std::nullopt, nullptr));
    }

    std::shared_ptr<plat::TextStorage> storage;
    std::shared_ptr<TagTextView> view = std::make_shared<TagTextView>();
    std::shared_ptr<RecordingContentController> content = std::make_shared<RecordingContentController>();
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
};

} // namespace

// Expected ranges count from the start of the whole text, not of the line: in "x\n#b\n\n#c" the
// second tag is at 6, after x, two characters of #b and three line breaks. A # counts only at the
// start of a word, which is why "`#code`" gives nothing while "#x`y`" is a tag with its
// backquotes.
TEST_F(KLPTagHelperTest, CandidatesOverATableOfTexts) {
    struct Row {
        const char* why;
        QString text;
        QStringList added;
    } rows[] = {
        {"a tag", "#work", {"doc_added_tag(#work, {0, 5})"}},
        {"hyphen, underscore, point, backslash stay inside",
         "a #to-do_list.v2\\x b",
         {"doc_added_tag(#to-do_list.v2\\x, {2, 16})"}},
        {"symbols stay inside",
         "#a+b=c$ #€uro",
         {"doc_added_tag(#a+b=c$, {0, 7})", "doc_added_tag(#€uro, {8, 5})"}},
        {"a comma, a space or a tab ends one",
         "#a,#b c\t#d",
         {"doc_added_tag(#a, {0, 2})", "doc_added_tag(#b, {3, 2})", "doc_added_tag(#d, {8, 2})"}},
        {"punctuation ends one",
         "Wow #tag! (#paren) \"#quoted\"",
         {"doc_added_tag(#tag, {4, 4})", "doc_added_tag(#paren, {11, 6})",
          "doc_added_tag(#quoted, {20, 7})"}},
        {"no tags: # alone, two leading #, # in the middle", "# alone, ## twice, ##two, mid#dle, #", {}},
        {"names in lower case",
         "#Café #ÜBER",
         {"doc_added_tag(#café, {0, 5})", "doc_added_tag(#über, {6, 5})"}},
        {"backquotes are no punctuation: they stay in the word",
         "`#code` and #x`y`",
         {"doc_added_tag(#x`y`, {12, 5})"}},
        {"in an address the slash ends the word before the fragment",
         "see http://example.org/#frag",
         {"doc_added_tag(#frag, {23, 5})"}},
        {"in a Markdown link", "[text](#anchor)", {"doc_added_tag(#anchor, {7, 7})"}},
        {"on every line", "x\n#b\n\n#c", {"doc_added_tag(#b, {2, 2})", "doc_added_tag(#c, {6, 2})"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Names such as #b come up in more than one row, and each row must be judged by its own
        // reports and start with no known tags.
        document->calls.clear();
        document->tags.clear();
        use(row.text);
        line_pass({0, 0}, 0);
        EXPECT_EQ(document->calls, row.added);
        // Compares marks with reports, so a word that is reported but not marked, or marked but
        // not reported, fails the row.
        EXPECT_EQ(tagged_words().size(), row.added.size());
    }
}

TEST_F(KLPTagHelperTest, TagRunsCarryTheTagAttributes) {
    use(QStringLiteral("x #one y"));
    line_pass({0, 0}, 0);
    ASSERT_EQ(document->tags.size(), 1);
    const std::shared_ptr<KLPTagObject> tag = document->tags.first();
    Range run;
    // Index 2 is the # of "x #one y". The call also fills run with the stretch that shares these
    // attributes, which must be the four characters of the word.
    const ValueMap attributes = storage->attributesAtIndex(2, &run);
    EXPECT_EQ(run, Range(2, 4));
    EXPECT_EQ(attributes.value(KLPAttributeKey::custom_tag), tag->okey_value());
    // The tag's uuid is itself an attribute key on the run, next to the dictionary under
    // custom_tag. Renaming has to keep both in step.
    EXPECT_EQ(attributes.value(tag->ouuid()), KLPUuidAttributeValue);
    EXPECT_EQ(plat::font_of(attributes.value(plat::AttributeKey::Font)),
              VDLStyleSettings::shared().font(VDLStyleElementTag));
    EXPECT_EQ(plat::color_of(attributes.value(plat::AttributeKey::ForegroundColor)),
              plat::Color::named(plat::NamedColor::Red))
        << "no tag colour, no note colour";
    // The space just before the tag must keep the plain attributes, so the marking does not spill
    // over to its neighbours.
    EXPECT_EQ(storage->attributesAtIndex(1), body);

    // The colour: the style settings' tag colour, else the note's.
    const plat::Color blue = plat::Color::named(plat::NamedColor::Blue);
    const plat::Color green = plat::Color::srgb(0, 1, 0, 1);
    // The note colour is tried first, while the style settings have no tag colour. In the other
    // order green would win both times and the note's colour would go unchecked.
    view->note_color = blue;
    EXPECT_EQ(plat::color_of(
                  KLPTagHelper::util_tag_attributes(*tag, *view).value(plat::AttributeKey::ForegroundColor)),
              blue);
    VDLStyleSettings::shared().set_color(green, VDLStyleElementTag);
    EXPECT_EQ(plat::color_of(
                  KLPTagHelper::util_tag_attributes(*tag, *view).value(plat::AttributeKey::ForegroundColor)),
              green);
}

TEST_F(KLPTagHelperTest, TagInsideAQuoteTakesTheTagFontForQuotes) {
    // An unusual quote size makes the font for a tag in a quote differ from the ordinary tag font.
    // The ASSERT_NE below guards this: with equal fonts the final check would pass whichever one
    // the helper chose.
    VDLStyleSettings::shared().set_size(30, VDLStyleElementQuote);
    const plat::Font in_quote =
        VDLStyleSettings::shared().font_inside(VDLStyleElementTag, VDLStyleElementQuote);
    ASSERT_NE(in_quote, VDLStyleSettings::shared().font(VDLStyleElementTag));

    ValueMap quote = body;
    // Only the paragraph style is added to the body attributes; no custom_blockquote mark is set,
    // so the line has to be recognised as a quote without it.
    quote.insert(plat::AttributeKey::ParagraphStyle,
                 plat::Value(KLPBaseParagraphStyle::style_for_list_type(4)));
    use(AttributedString(QStringLiteral("\t#q\n"), quote));
    line_pass({0, 0}, 0);
    // Index 0 is the tab, so the tag starts at 1.
    EXPECT_EQ(plat::font_of(storage->attribute(plat::AttributeKey::Font, 1)), in_quote);
}

// A line has one kind: a word of a checkbox or quote line that becomes a
// tag, is renamed or stops being one keeps the line's paragraph style and
// list marks, whatever the word carried before.
TEST_F(KLPTagHelperTest, TagWordsKeepTheKindOfTheirLine) {
    // Gathers the four attributes that tell the kind of a line, so that one comparison covers them
    // all. Font and colour are left out, since a tag word may differ from its line in those.
    const auto kind_at = [&](plat::Index at) {
        const ValueMap a = storage->attributesAtIndex(at);
        return std::make_tuple(
            a.value(plat::AttributeKey::ParagraphStyle), a.value(KLPAttributeKey::custom_list),
            a.value(KLPAttributeKey::custom_checkbox_list), a.value(KLPAttributeKey::custom_blockquote));
    };
    // Character 0 is the tab, which gets the list attributes from the test and lies outside the
    // tag word, so it is the yardstick for the rest. The loop stops at the first character that
    // differs and names its place.
    const auto whole_line_is_one_kind = [&] {
        for (plat::Index at = 1; at < storage->length(); ++at)
            if (kind_at(at) != kind_at(0))
                return testing::AssertionFailure() << "the kind changes at " << at;
        return testing::AssertionSuccess();
    };

    for (const unsigned list_type : {KLPListTypeCheckbox, KLPListTypeQuote}) {
        SCOPED_TRACE(list_type);
        // The tag's word is in the body attributes, as a paste leaves it.
        plat::MutableAttributedString text(AttributedString(QStringLiteral("\tcall #garden"), body));
        // In "\tcall #garden" the range {0, 6} covers the tab, "call" and the space. The word from
        // 6 to 12 stays without list marks, so the helper itself has to bring them over from the
        // line.
        text.addAttributes(KLPListTabHelper::util_list_tab_attributes(list_type), {0, 6});
        use(text);
        line_pass({12, 0}, 0);
        ASSERT_EQ(tagged_words(), QStringList{"#garden=#garden"});
        EXPECT_TRUE(whole_line_is_one_kind()) << "tagged";

        // The tag given here is newly made, not the one stored in the text, so the run has to be
        // found by its name.
        KLPTagHelper::util_content_rename_tag(make_tag(QStringLiteral("#garden")), *view,
                                              QStringLiteral("#yard"));
        ASSERT_EQ(storage->string(), QStringLiteral("\tcall #yard"));
        EXPECT_TRUE(whole_line_is_one_kind()) << "renamed";

        // Index 6 is the # of "\tcall #yard". Without it the pass must take the tag marks off
        // "yard" and still leave the line's list marks on it.
        storage->deleteCharactersInRange({6, 1});
        line_pass({6, 0}, -1);
        ASSERT_EQ(tagged_words(), QStringList{});
        EXPECT_TRUE(whole_line_is_one_kind()) << "no longer a tag";
    }
}

// The line pass marks every tag of the edited line on each key. Tags that
// already hold their attributes are left alone: the storage reports no edit,
// so a long line is not laid out and drawn again for them. A tag whose
// attributes are out of date is still marked anew.
TEST_F(KLPTagHelperTest, TagsThatHoldTheirAttributesAreNotEditedAgain) {
    // Logs the range of each edit the storage reports, attribute changes included, so that
    // needless marking becomes visible even when the resulting text is the same.
    struct EditLog : plat::TextStorageDelegate {
        std::vector<Range> edits;
        void textStorage_didProcessEditing(plat::TextStorage&, unsigned, Range range, plat::Index) override {
            edits.push_back(range);
        }
    };
    const auto log = std::make_shared<EditLog>();
    use(QStringLiteral("a #one b #two c\n> #three"));
    line_pass({0, 0}, 0);
    ASSERT_EQ(tagged_words(), (QStringList{"#one=#one", "#two=#two", "#three=#three"}));
    // A copy taken before the second pass, to show that the attributes stay equal as well as that
    // no edit is reported.
    const AttributedString marked = *storage;
    // Attached only after the first pass, so that the marks made there do not count.
    storage->setDelegate(log);

    line_pass({15, 0}, 0);
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log->edits.empty()) << "first edit at " << log->edits.front().location;
    EXPECT_TRUE(plat::AttributedString(*storage) == marked);

    // A new tag colour: every tag is out of date and marked again.
    log->edits.clear();
    const plat::Color green = plat::Color::srgb(0, 1, 0, 1);
    VDLStyleSettings::shared().set_color(green, VDLStyleElementTag);
    line_pass({15, 0}, 0);
    // One edit for each tag, in text order and covering just the word. In "a #one b #two c\n>
    // #three" the words start at 2, 9 and 18; the tag on the second line is marked anew too,
    // though the edit position 15 is on the first.
    EXPECT_EQ(log->edits, (std::vector<Range>{{2, 4}, {9, 4}, {18, 6}}));
    for (const plat::Index at : {2, 9, 18})
        EXPECT_EQ(plat::color_of(storage->attribute(plat::AttributeKey::ForegroundColor, at)), green) << at;
}

// The steps build on each other: the storage, the tag being edited and its uuid carry over from
// one type() call to the next. Clearing the recorded calls in between leaves only those of the
// latest step to compare.
TEST_F(KLPTagHelperTest, TypingATagReportsItAndKeepsTheCompletionWindowWhileInside) {
    use(QString());
    type(0, QStringLiteral("#"));
    EXPECT_TRUE(document->calls.isEmpty()) << "a lone # is no tag";

    type(1, QStringLiteral("a"));
    EXPECT_EQ(document->calls, (QStringList{"doc_added_tag(#a, {0, 2})", "doc_updated_tag(#a, {0, 2})"}));
    EXPECT_EQ(content->calls, QStringList{"update_suggestion_window(#a, {0, 2})"});
    ASSERT_TRUE(content->current_editing_tag_object());
    // Remembered so that the next keystroke can be told apart from a new tag. After "B" the uuid
    // must be the same and the document must still hold a single tag, now named "#ab".
    const QString uuid = content->current_editing_tag_object()->ouuid();
    EXPECT_EQ(content->current_tag_suggestion_range(), Range(0, 2));

    document->calls.clear();
    content->calls.clear();
    type(2, QStringLiteral("B"));
    EXPECT_EQ(document->calls, (QStringList{"doc_updated_tag(#ab, {0, 3})", "doc_updated_tag(#ab, {0, 3})"}));
    EXPECT_EQ(content->calls, QStringList{"update_suggestion_window(#ab, {0, 3})"});
    EXPECT_EQ(content->current_editing_tag_object()->ouuid(), uuid) << "the same tag, renamed";
    ASSERT_EQ(document->tags.size(), 1);
    EXPECT_EQ(document->tags.first()->name(), "#ab");

    content->calls.clear();
    // The space goes in at 3, right after "#aB", so the edit ends outside the word. The run keeps
    // its marks and only the completion window closes.
    type(3, QStringLiteral(" "));
    EXPECT_EQ(content->calls, QStringList{"hide_suggestion_window()"}) << "the cursor left the word";
    EXPECT_EQ(tagged_words(), QStringList{"#aB=#ab"});

    // Deleting the "#" of the tag being edited: plain again, not reported.
    document->calls.clear();
    storage->deleteCharactersInRange({0, 1});
    line_pass({0, 0}, -1);
    EXPECT_TRUE(document->calls.isEmpty());
    EXPECT_TRUE(tagged_words().isEmpty());
    // Equality with body means that the dictionary, the uuid key and the tag's font and colour
    // have all gone from the first character.
    EXPECT_EQ(storage->attributesAtIndex(0), body);

    // Deleting the "#" of another tag reports it.
    use(QStringLiteral("#x #y"));
    line_pass({0, 0}, 0);
    content->setCurrent_editing_tag_object(document->tags.first());
    document->calls.clear();
    // In "#x #y" index 3 is the second #. Here the word that loses it is not the tag being edited,
    // so its removal is reported, while #x on the same line is reported as updated.
    storage->deleteCharactersInRange({3, 1});
    line_pass({3, 0}, -1);
    EXPECT_EQ(document->calls, (QStringList{"doc_updated_tag(#x, {0, 2})", "doc_removed_tag(#y)"}));
    EXPECT_EQ(tagged_words(), QStringList{"#x=#x"});
}

TEST_F(KLPTagHelperTest, HeadingLinesHoldNoTags) {
    ValueMap heading = body;
    // The heading mark lies on the whole first line, line break included. The second line has body
    // attributes and shows that the pass still finds tags there: "Title #x\n" is nine characters
    // long, so #y starts at 9.
    heading.insert(KLPAttributeKey::custom_heading, make_heading(QStringLiteral("Title #x"))->okey_value());
    plat::MutableAttributedString text(AttributedString(QStringLiteral("Title #x\n"), heading));
    text.appendAttributedString(AttributedString(QStringLiteral("#y"), body));
    use(text);
    line_pass({0, 0}, 0);
    EXPECT_EQ(document->calls, QStringList{"doc_added_tag(#y, {9, 2})"});
}

TEST_F(KLPTagHelperTest, RenameAndRemoveThroughoutAText) {
    // Gives "#work a #Work b #work\n#home" anew for each part, since every rename or removal
    // changes the storage. The two spellings show that renaming matches case while removal does
    // not.
    const auto build = [&] {
        plat::MutableAttributedString text;
        for (const AttributedString& piece :
             {tag_run("#work", "#work"), AttributedString(" a ", body), tag_run("#Work", "#Work"),
              AttributedString(" b ", body), tag_run("#work", "#work"), AttributedString("\n", body),
              tag_run("#home", "#home")})
            text.appendAttributedString(piece);
        use(text);
    };
    const std::shared_ptr<KLPTagObject> work = make_tag(QStringLiteral("#work"));

    build();
    // A rename must leave the identity of the tag alone: the uuid in the dictionary stays, and the
    // attribute under that uuid is still on the run.
    const QString first_uuid = storage->attribute(KLPAttributeKey::custom_tag, 0).value("uuid").to_string();
    KLPTagHelper::util_content_rename_tag(work, *view, QStringLiteral("#job"));
    EXPECT_EQ(storage->string(), "#job a #Work b #job\n#home") << "only the exact name";
    EXPECT_EQ(tagged_words(), (QStringList{"#job=#job", "#Work=#Work", "#job=#job", "#home=#home"}));
    EXPECT_EQ(storage->attribute(KLPAttributeKey::custom_tag, 0).value("uuid").to_string(), first_uuid);
    EXPECT_EQ(storage->attribute(first_uuid, 0), KLPUuidAttributeValue);

    build();
    // Removal works from front to back and the text shrinks as it goes. The last #work starts at
    // 16; once the two earlier tags of five characters are cut it is at 6. The refusal has to name
    // this later place, because the view compares exact ranges.
    view->refused = Range(6, 5); // where the second "#work" stands when its turn comes
    KLPTagHelper::util_content_remove_tag(work, *view);
    EXPECT_EQ(storage->string(), " a  b #work\n#home") << "any case, where the view allows";
    view->refused.reset();

    build();
    // The variants that take a storage have no view to ask, so no change can be refused: here the
    // last #work goes as well, unlike in the removal above. The colour is handed in instead, and
    // it is empty.
    KLPTagHelper::util_content_rename_tag_text_storage(work, *storage, std::nullopt, nullptr,
                                                       QStringLiteral("#job"));
    EXPECT_EQ(storage->string(), "#job a #Work b #job\n#home");
    build();
    KLPTagHelper::util_content_remove_tag_text_storage(work, *storage);
    EXPECT_EQ(storage->string(), " a  b \n#home");
    // The calls have not been cleared since the test began, so this covers every rename and
    // removal above, with and without a view.
    EXPECT_TRUE(document->calls.isEmpty()) << "nothing is reported";
}

TEST_F(KLPTagHelperTest, LookupsAndReportsOfTagsInARange) {
    plat::MutableAttributedString text;
    // This run has a custom_tag value that is a plain string. In the finished text "ab " takes 0
    // to 2, the first tag 3 to 6, this run 7 to 12 and the second tag 13 to 16.
    ValueMap broken = body;
    broken.insert(KLPAttributeKey::custom_tag, QStringLiteral("not a dictionary"));
    for (const AttributedString& piece : {AttributedString("ab ", body), tag_run("#one", "#one"),
                                          AttributedString(" #two\n", broken), tag_run("#one", "#ONE")})
        text.appendAttributedString(piece);
    use(text);
    const QString second_uuid = storage->attribute(KLPAttributeKey::custom_tag, 13).value("uuid").to_string();

    // The range starts at 2 and reaches past the end of the 17 characters, which must be accepted.
    // The tags at 3 and 13 come back at 1 and 11, with the start of the range taken off.
    const auto tags = KLPTagHelper::util_tags_for_line_range(*view, {2, 20});
    ASSERT_EQ(tags.size(), 2) << "the run that holds no dictionary is skipped";
    EXPECT_EQ(tags[0]->current_range(), Range(1, 4)) << "relative to the range";
    EXPECT_EQ(tags[1]->current_range(), Range(11, 4));
    // {0, 4} takes in only the # of the first tag, so a partial overlap is enough here. {7, 6}
    // covers exactly the broken run, which does not count as a tag.
    EXPECT_TRUE(KLPTagHelper::util_has_tags_range(*view, {0, 4}));
    EXPECT_FALSE(KLPTagHelper::util_has_tags_range(*view, {7, 6}));
    EXPECT_TRUE(KLPTagHelper::is_tag(*storage, {12, 3}));
    EXPECT_FALSE(KLPTagHelper::is_tag(*storage, {0, 3}));
    const auto first = KLPTagHelper::get_tag(*storage, {0, 13});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "#one");
    EXPECT_EQ(first->current_range(), Range(3, 4));

    const AttributedString before = *storage;
    // The range ends right before the second tag at 13, so only the first is reported. The call
    // tells the document about the removal and leaves the marks in the storage alone.
    KLPTagHelper::util_remove_attr_line_tags(*view, {0, 13});
    EXPECT_EQ(document->calls, QStringList{"doc_removed_tag(#one)"});
    EXPECT_TRUE(*storage == before) << "no attribute changes";

    // Every run of that name, in any case, gives its document tag its line.
    auto found = make_tag(QStringLiteral("#ONE"));
    // Takes over the uuid of the run at 13, whose line is just "#one". The other run stands in "ab
    // #one #two", so the expected line shows that the right run was used.
    found->oSetUuid(second_uuid);
    document->tags = {found};
    KLPTagHelper::util_fill_line_for_tag(make_tag(QStringLiteral("#One")), *view);
    EXPECT_EQ(found->line(), "#one");

    // Before a change: tags wholly inside the range that changes.
    document->calls.clear();
    // The changed range {3, 5} covers 3 to 7 and so the whole tag at 3 to 6. The later call with
    // {4, 5} starts after the #, and a tag that is only partly covered is not reported.
    KLPTagHelper::util_check_delete_tag(*view, {{0, 5}, {13, 1}}, {3, 5});
    EXPECT_EQ(document->calls, QStringList{"doc_removed_tag(#one)"});
    document->calls.clear();
    KLPTagHelper::util_check_delete_tag_single_line(*view, {0, 1}, {4, 5});
    EXPECT_TRUE(document->calls.isEmpty()) << "a tag cut only in part stays";
}

TEST_F(KLPTagHelperTest, CompletionsListTheOtherTagsInNameOrder) {
    const auto typed = make_tag(QStringLiteral("#wor"));
    // The search drops the # and ignores case, looking anywhere in the name: "wor" is found inside
    // "#Homework", while "#play" does not match. The list is out of order on purpose, so that the
    // sorting shows.
    document->tags = {make_tag(QStringLiteral("#work")), make_tag(QStringLiteral("#play")), typed,
                      make_tag(QStringLiteral("#Homework")), make_tag(QStringLiteral("#worth"))};
    const auto names = [](const QList<std::shared_ptr<KLPSuggestionObject>>& list) {
        QStringList out;
        for (const auto& s : list)
            out << s->attributed_string->string();
        return out;
    };
    auto suggestions = KLPTagHelper::util_suggestions_for_tag(typed, *document);
    EXPECT_EQ(names(suggestions), (QStringList{"#Homework", "#work", "#worth"})) << "never the tag itself";
    ASSERT_FALSE(suggestions.isEmpty());
    // A suggestion holds the document's own tag object, not a copy: the pointers are compared, and
    // index 3 is "#Homework".
    EXPECT_EQ(suggestions[0]->tag, document->tags[3]);
    const ValueMap light = suggestions[0]->attributed_string->attributesAtIndex(0);
    EXPECT_EQ(plat::color_of(light.value(plat::AttributeKey::BackgroundColor)),
              plat::Color::named(plat::NamedColor::Clear));
    EXPECT_FALSE(light.contains(plat::AttributeKey::ForegroundColor));

    // The dark mode is read through the document's text view, which the fixture set. Only then is
    // a foreground colour put on the text; in light mode the key is absent.
    view->dark = true;
    // This tag is not in the document, so nothing is left out as the tag itself and "#wor" is
    // listed as well, which makes five.
    suggestions = KLPTagHelper::util_suggestions_for_tag(make_tag(QStringLiteral("#")), *document);
    EXPECT_EQ(suggestions.size(), 5) << "a lone # matches every tag";
    EXPECT_EQ(
        plat::color_of(suggestions[0]->attributed_string->attribute(plat::AttributeKey::ForegroundColor, 0)),
        plat::Color::named(plat::NamedColor::White));
}
