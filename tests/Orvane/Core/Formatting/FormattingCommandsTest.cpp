// The formatting commands on the headless text view: emphasis, lists,
// headings and plain paragraphs, with their undo records replayed.

#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/TextAttachment.h"
#include "tests/Orvane/Core/Formatting/FormattingFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace formatting_test;

namespace {

// MARK: Emphasis

TEST_F(FormattingCommands, BoldFollowsTheFirstCharacterOverAPartlyBoldRun) {
    // Indices 0 to 5 ("plain ") stay regular and 6 to 9 ("bold") take Lato-Bold, so a range of {0,
    // 10} starts on a plain character and ends on a bold one.
    set_text(QStringLiteral("plain bold"));
    const auto bold = plat::FontManager::shared().font_named("Lato-Bold", 14);
    view->klp_textStorage()->addAttribute(plat::AttributeKey::Font, plat::font_value(*bold), {6, 4});

    // First character plain: the whole range becomes bold.
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {0, 10}); });
    // 0 and 9 are the ends of the range and 5 is the space just before the part that was bold
    // already, so both the changed and the unchanged stretch are looked at.
    for (plat::Index i : {0, 5, 9})
        EXPECT_TRUE(font_at(*view->klp_textStorage(), i)->is_bold()) << i;
    EXPECT_EQ(view->undo->undoActionName(), "Bold");
    expect_undo_restores();

    // First character bold: bold goes from the whole range, plain parts too.
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {6, 4}); });
    // The undo above left only 6 to 9 bold. The call on {6, 4} starts on a bold character and
    // clears them; this one starts at 4, which is plain, and makes 4 to 9 bold; the next starts at
    // 6, now bold, and clears 6 to 9 again. The choice thus depends on the character at the
    // range's location, not on what the earlier commands did.
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {4, 6}); });
    EXPECT_TRUE(font_at(*view->klp_textStorage(), 4)->is_bold());
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {6, 4}); });
    for (plat::Index i : {6, 9})
        EXPECT_FALSE(font_at(*view->klp_textStorage(), i)->is_bold()) << i;
    expect_undo_restores();
}

// The two traits have to add up: the italic command works from the font already on the text, so
// Lato-Bold turns into Lato-BoldItalic and not into a plain italic face.
TEST_F(FormattingCommands, ItalicAfterBoldGivesBoldItalicAndEndOfTextDoesNothing) {
    set_text(QStringLiteral("word"));
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {0, 4}); });
    command([&] { KLPEmphasisHelper::util_emphasis_italic_text_view(nullptr, *view, {0, 4}); });
    EXPECT_EQ(font_at(*view->klp_textStorage(), 0)->postscript_name(), "Lato-BoldItalic");
    EXPECT_EQ(view->undo->undoActionName(), "Italic");
    expect_undo_restores();

    // Location 4 equals the length of "word", so there is no first character whose font could
    // decide between adding and removing bold. The helper must leave the text alone there instead
    // of reading past the end. The text is copied first because the storage is edited in place.
    const AttributedString before = *view->klp_textStorage();
    KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {4, 0});
    EXPECT_EQ(AttributedString(*view->klp_textStorage()), before);
}

// The text has letters at 0, 2 and 4 and line breaks at 1 and 3. Index 1 tells the two commands
// apart: underline leaves it without a style, while strikethrough styles it and gives it a
// foreground colour as well.
TEST_F(FormattingCommands, UnderlineSkipsLineBreaksStrikethroughGreysThem) {
    set_text(QStringLiteral("a\nb\nc"));
    view->selection = {0, 5};
    command([&] { KLPEmphasisHelper::util_action_underline(nullptr, *view); });
    // A reference is enough for the rest of the test, since the commands change this storage in
    // place and later reads through it see their results.
    const auto& storage = *view->klp_textStorage();
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 0).to_int(), 1);
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 1).to_int(), 0);
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 4).to_int(), 1);
    expect_undo_restores();

    command([&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); });
    EXPECT_EQ(storage.attribute(plat::AttributeKey::StrikethroughStyle, 1).to_int(), 1);
    EXPECT_FALSE(storage.attribute(plat::AttributeKey::ForegroundColor, 1).is_null());
    // The second run finds the text struck through and takes the style off. The colour it had put
    // on the line breaks must go too, otherwise they would stay coloured in text that is no longer
    // struck.
    command([&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); });
    EXPECT_TRUE(storage.attribute(plat::AttributeKey::ForegroundColor, 1).is_null());
    EXPECT_EQ(storage.attribute(plat::AttributeKey::StrikethroughStyle, 1).to_int(), 0);
}

TEST(CodeBlockHelper, FencedCodeLosesItsFencesButNoCodeNorLanguageWord) {
    // The range is a location and a length within the text. Some rows include the fences in it and
    // some only what lies between them, so the helper has to cope with both forms.
    struct Fence {
        const char* name;
        QString text;
        Range range;
        QString code;
    };
    // This is 19 characters long: the fence at 0 to 2, the word at 3 to 6, a line break at 7, the
    // code line at 8 to 14, a line break at 15 and the closing fence at 16 to 18. {0, 19} takes in
    // the fences and {3, 13} stops short of them, yet both must give the same block.
    const QString with_word = QStringLiteral("```demo\n  let x\n```");
    const Fence rows[] = {
        // The word on the fence's line is the first code line.
        {"language word after the fence", with_word, {0, with_word.length()}, "\tdemo\n\t  let x\n"},
        {"range right after the fence, as the parser gives it",
         with_word,
         {3, with_word.length() - 6},
         "\tdemo\n\t  let x\n"},
        // The fence's own line end goes; the first code line keeps its spaces.
        {"no word: the code starts on the next line", "```\nx\n\ty\n```", {0, 12}, "\tx\n\t\ty\n"},
        {"leading spaces of the first line stay", "```\n  x\n```", {3, 5}, "\t  x\n"},
        {"an empty block keeps one empty line", "```\n```", {3, 1}, "\t"},
        {"code on the fence's own line stays code", "```x = 1```", {0, 11}, "\tx = 1"},
        {"range after the fence's line: its first line is code", "```demo\nx\ny\n```", {8, 4}, "\tx\n\ty\n"},
    };
    for (const Fence& row : rows) {
        SCOPED_TRACE(row.name);
        const auto block =
            KLPCodeBlockHelper::util_create_markdown_code_block(AttributedString(row.text), {}, row.range);
        EXPECT_EQ(block.string(), row.code);
        // Each code line starts with a tab, so index 0 exists even for the empty block, whose
        // whole text is that one tab. The attribute has to be on the tab too, not just on the code
        // after it.
        EXPECT_EQ(block.attribute(KLPAttributeKey::custom_code_block, 0).to_int(), 5);
    }
}

// The caret stands at 0 with nothing selected, while the tag covers 4 to 7. The code block command
// therefore has to look at the whole line, not only at the selection, to find the tag and refuse.
TEST_F(FormattingCommands, CodeBlockRefusesALineWithATagTheQuoteDoesNot) {
    set_text(QStringLiteral("see #tag\n"));
    storage()->addAttribute(KLPAttributeKey::custom_tag, plat::ValueMap{{QStringLiteral("name"), "tag"}},
                            {4, 4});
    view->selection = {0, 0};
    command([&] { KLPCodeBlockHelper::util_action_code_block(*view); });
    // The snapshot is the text as it stood before the command, tag attribute included. A refusal
    // must leave no undo record either, or the user would get an undo step that changes nothing.
    EXPECT_EQ(AttributedString(*storage()), snapshot);
    EXPECT_FALSE(view->undo->canUndo());

    command([&] { KLPBlockQuoteHelper::util_action_quote(*view); });
    EXPECT_EQ(text(), QStringLiteral("\tsee #tag\n"));
    // Index 0 is the tab put in front of the line and 1 is the first character of its old text, so
    // this shows that the quote's paragraph style covers the text and not just the tab.
    EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*storage(), 1)->list_type(), unsigned(KLPListTypeQuote));
    expect_undo_restores();
}

// With a table's page focused the page takes bold, italic, underline,
// strikethrough and remove-format; the note's text changes only when the
// page declines.
TEST_F(FormattingCommands, AFocusedTablePageTakesCharacterCommandsInsteadOfTheText) {
    using Web = KLPFormattingHooks::WebCommand;
    // Each row pairs a command with the request the page should be offered. The fields not named
    // in a row keep their defaults, and since all four are compared below, a command that sets an
    // extra one fails.
    struct Row {
        const char* name;
        std::function<void()> run;
        Web expected;
    };
    const Row rows[] = {
        {"bold", [&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, view->selection); },
         Web{.trait = 2}},
        {"italic",
         [&] { KLPEmphasisHelper::util_emphasis_italic_text_view(nullptr, *view, view->selection); },
         Web{.trait = 1}},
        {"underline", [&] { KLPEmphasisHelper::util_action_underline(nullptr, *view); },
         Web{.underline = true}},
        {"strikethrough", [&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); },
         Web{.strike = true}},
        {"plain paragraph", [&] { KLPParagraphHelper::util_paragraph(nullptr, *view); },
         Web{.remove_format = true}},
    };
    for (const bool page_takes : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (page_takes ? ", page takes it" : ", page declines"));
            std::vector<Web> offered;
            // The services start from the recorder so that undo still works when the page
            // declines; only the web hook is replaced. That hook refers to this round's list of
            // offers and answer, so it is built and set again for each round.
            KLPFormattingHooks::Services services = undo_recorder();
            services.web_font_traits = [&](KLPTextViewProtocol& to, const Web& web) {
                EXPECT_EQ(&to, view.get());
                offered.push_back(web);
                return page_takes;
            };
            KLPFormattingHooks::set_services(services);
            set_text(QStringLiteral("word\n"));
            // The line is made a list line so that the plain paragraph command has something to
            // strip when the page declines; on plain body text it might leave no difference to
            // see.
            command([&] { KLPListHelper::util_create_list(*view, KLPActionType::unordered_list); });
            // Making the list leaves an undo record of its own. It is dropped here so that
            // canUndo() below speaks only of the command in the row.
            view->undo->removeAllActions();
            view->selection = {0, storage()->length()};

            command(row.run);
            // One offer exactly: the list command above must not have asked the page, and the
            // command under test must ask once, not once per run or line. It is an assertion
            // because the next lines read the first element.
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0].trait, row.expected.trait);
            EXPECT_EQ(offered[0].underline, row.expected.underline);
            EXPECT_EQ(offered[0].strike, row.expected.strike);
            EXPECT_EQ(offered[0].remove_format, row.expected.remove_format);
            // The page's answer decides both outcomes together. When it takes the command, text
            // and undo stack stay as they were; when it declines, the text changes and the change
            // can be undone.
            EXPECT_EQ(AttributedString(*storage()) == snapshot, page_takes);
            EXPECT_EQ(view->undo->canUndo(), !page_takes);
        }
    }
}

// A pass restyles with its conversions, which share one changed
// dictionary among runs whose dictionaries are equal: the text must come out
// as plain addAttribute makes it, and attachments (objects of their own,
// however alike) must stay on their own characters.
TEST_F(FormattingCommands, PassEmphasisMatchesPlainRestylingAndKeepsAttachments) {
    plat::ValueMap underlined = body();
    underlined.insert(plat::AttributeKey::UnderlineStyle, 1);
    const auto first = std::make_shared<plat::TextAttachment>();
    // The two attachments are alike in content but are separate objects. If runs were matched by
    // content alone, the shared dictionary of one could end up on the other's character.
    const auto second = std::make_shared<plat::TextAttachment>();
    const auto with = [](plat::ValueMap attributes, const std::shared_ptr<plat::TextAttachment>& attachment) {
        attributes.insert(plat::AttributeKey::Attachment, plat::Value(attachment));
        return attributes;
    };
    // Layout of the 17 characters: "one " at 0 to 3, the first attachment at 4, " two " at 5 to 9,
    // the second attachment at 10 and " three" at 11 to 16.
    plat::MutableAttributedString original;
    original.appendAttributedString(AttributedString(QStringLiteral("one "), body()));
    original.appendAttributedString(AttributedString(kSymbol, with(body(), first)));
    original.appendAttributedString(AttributedString(QStringLiteral(" two "), underlined));
    original.appendAttributedString(AttributedString(kSymbol, with(body(), second)));
    // Equal to the first run's dictionary, made apart from it.
    original.appendAttributedString(AttributedString(QStringLiteral(" three"), plat::ValueMap(body())));

    plat::MutableAttributedString plain = original;
    plat::MutableAttributedString shared = original;
    // One object serves all three ranges and all three kinds of restyling, so results it keeps
    // from an earlier step are at hand when a later step meets runs that have changed since. A
    // stale result would show up as a difference from the plain copy.
    KLPFontConversions conversions;
    // Twice over parts that overlap, as the emphasis rules of a pass do.
    for (const plat::Range range : {plat::Range{0, 9}, plat::Range{2, 14}, plat::Range{10, 7}}) {
        // The ranges cover 0 to 8, 2 to 15 and 10 to 16. The first ends inside " two ", the second
        // starts inside "one " and spans both attachments, and the third starts on the second
        // attachment, so runs are split and styled again.
        KLPEmphasisHelper::util_emphasis_bold_range(plain, range);
        KLPEmphasisHelper::util_emphasis_bold_range(shared, range, &conversions);
        KLPEmphasisHelper::util_emphasis_strike_range(plain, range);
        KLPEmphasisHelper::util_emphasis_strike_range(shared, range, &conversions);
        KLPEmphasisHelper::util_emphasis_code_word_color(plain, plat::Color::srgb(1, 0, 0), range);
        KLPEmphasisHelper::util_emphasis_code_word_color(shared, plat::Color::srgb(1, 0, 0), range,
                                                         &conversions);
        // Comparing after each range, and stopping at the first difference, names the range where
        // the two ways part instead of only showing that the final texts differ.
        ASSERT_EQ(shared, plain) << range.location;
    }
    EXPECT_TRUE(font_at(shared, 0)->is_bold());
    // These compare object pointers, so a swapped or copied attachment fails here even if it looks
    // the same.
    EXPECT_EQ(shared.attribute(plat::AttributeKey::Attachment, 4).to_object(), first);
    EXPECT_EQ(shared.attribute(plat::AttributeKey::Attachment, 10).to_object(), second);
}

// MARK: Lists
// MARK: Lists

TEST_F(FormattingCommands, NumberedListOverLinesThenUndo) {
    set_text(QStringLiteral("one\ntwo\n"));
    view->selection = {0, 8};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::ordered_list); });
    EXPECT_EQ(text(), kSymbol + "\tone\n" + kSymbol + "\ttwo\n");
    // Each line gains a symbol and a tab, so "one" with its line break takes 6 characters and the
    // second symbol stands at 6. Both numbers are asserted to exist before they are read.
    ASSERT_TRUE(number_at(0) && number_at(6));
    EXPECT_EQ(number_at(0)->number(), 1);
    EXPECT_EQ(number_at(6)->number(), 2);
    // Index 7 is the tab after the second symbol; the list style has to cover the line start and
    // not just the typed text.
    EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*view->klp_textStorage(), 7)->list_type(), 2u);
    EXPECT_EQ(view->undo->undoActionName(), "Decimal List");
    expect_undo_restores();
}

TEST_F(FormattingCommands, ListCommandOnEmptyLastLineLeavesCursorAfterTab) {
    // An empty last line, and a line of one space, which the line start replaces.
    for (const QString& last : {QString(), QStringLiteral(" ")}) {
        SCOPED_TRACE(last.size());
        set_text("a\n" + last);
        // 2 is the start of the last line, which has no line break of its own. The command adds
        // symbol, tab and line break there, and the cursor belongs at 4, after the two characters
        // of the line start but before the new break. With the cursor after the break, typing
        // would land outside the list line.
        view->selection = {2, 0};
        command([&] { KLPListHelper::util_create_list(*view, KLPActionType::unordered_list); });
        EXPECT_EQ(text(), "a\n" + kSymbol + "\t\n");
        EXPECT_EQ(view->selection, (Range{4, 0}));
        expect_undo_restores();
    }
}

// The order of calls matters: the "will" step runs before the line break goes in and remembers the
// style, then the break is typed, then the "did" step builds the new line's start and forgets the
// style.
TEST_F(FormattingCommands, ReturnOnEmptyListLineEndsTheListOnAFilledOneContinuesIt) {
    set_text(QStringLiteral("x\n"));
    view->selection = {0, 0};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::ordered_list); });
    auto storage = view->klp_textStorage();
    ASSERT_EQ(text(), kSymbol + "\tx\n");
    // Starting from 3 makes the continued number recognisable: the next line must be 4, whereas a
    // list numbered from its beginning would give 2.
    number_at(0)->setNumber(3);

    // Filled line: Return goes ahead and the new line continues the numbers.
    auto style = KLPListTabHelper::util_get_list_tab(*storage, 0);
    EXPECT_TRUE(KLPListTabHelper::util_list_tab_will_new_line(*view, style, {0, 4}));
    EXPECT_EQ(controller->current_new_line_paragraph_style(), style);
    // The break goes in at 3, after "x" and before the line's old break. The new line is therefore
    // {4, 1}, holding only that old break, and this is the range passed to the next call.
    storage->replaceCharactersInRange({3, 0}, QStringLiteral("\n")); // the typed Return
    EXPECT_FALSE(KLPListTabHelper::util_list_tab_did_new_line(*view, style, {4, 1}));
    ASSERT_EQ(text(), kSymbol + "\tx\n" + kSymbol + "\t\n");
    EXPECT_EQ(number_at(4)->number(), 4);
    EXPECT_EQ(controller->current_new_line_paragraph_style(), nullptr);

    // Empty line (or one space): no new line, the list ends.
    for (const QString& content : {QString(), QStringLiteral(" ")}) {
        // At the start of each round the text is 7 characters long, so the length here is 0 and
        // the content goes in at 6, between the tab and the last break. The line is then {4, 3}
        // when empty and {4, 4} with one space.
        storage->replaceCharactersInRange({6, storage->length() - 7}, content);
        style = KLPListTabHelper::util_get_list_tab(*storage, 4);
        EXPECT_FALSE(KLPListTabHelper::util_list_tab_will_new_line(*view, style, {4, storage->length() - 4}));
        EXPECT_EQ(text(), kSymbol + "\tx\n\n");
        EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*storage, 4), nullptr);
        // Back to a list line for the next row.
        auto start = KLPListTabHelper::util_list_tab_line_start(*storage, body(), 2, {4, 0});
        // The line start holds only symbol and tab. With a break added it replaces the bare break
        // at 4, which brings the length back to 7, as the ranges of the next round and the
        // insertion at 6 after the loop expect.
        start.appendAttributedString(
            AttributedString(QStringLiteral("\n"), KLPListHelper::util_list_attributes(2)));
        storage->replaceCharactersInRange({4, 1}, start);
    }

    // Two spaces are text: the list goes on.
    storage->insertAttributedString(
        AttributedString(QStringLiteral("  "), KLPListHelper::util_list_attributes(2)), 6);
    style = KLPListTabHelper::util_get_list_tab(*storage, 4);
    EXPECT_TRUE(KLPListTabHelper::util_list_tab_will_new_line(*view, style, {4, storage->length() - 4}));
    EXPECT_EQ(text(), kSymbol + "\tx\n" + kSymbol + "\t  \n");
}

TEST_F(FormattingCommands, RenumberingAfterADeletedLineAndAcrossABreak) {
    set_text(QStringLiteral("a\nb\nc\nplain\nd\ne\n"));
    view->selection = {0, 6};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::ordered_list); });
    // The place is looked up again because the list command lengthened the text: three lines
    // gained two characters each, so "plain" moved from 6 to 12 and "d" begins at 18.
    const plat::Index plain = text().indexOf("plain");
    view->selection = {plain + 6, 4};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::ordered_list); });
    auto storage = view->klp_textStorage();
    // Delete the line "b".
    storage->deleteCharactersInRange({4, 4});
    // Deleting text does not renumber by itself, so before this call the numbers are 1, 3, 1, 2.
    // The plain line separates the lists: "a" and "c" become 1 and 2, and "d" and "e" keep 1 and 2
    // instead of going on to 3 and 4.
    KLPListTabHelper::util_manage_ordered_list(*view, {0, storage->length()});
    QList<std::int64_t> numbers;
    for (plat::Index i = 0; i < storage->length(); ++i)
        if (auto n = number_at(i))
            numbers << n->number();
    EXPECT_EQ(numbers, (QList<std::int64_t>{1, 2, 1, 2}));
}

TEST_F(FormattingCommands, CheckboxLineToggledAndExported) {
    // The whole line is handed over, but the range {4, 4} covers only "done". The helper reads the
    // state from the mark in front of that range and leaves the mark out of the list line's text.
    const AttributedString md(QStringLiteral("[x] done"));
    const auto line = KLPListHelper::util_create_markdown_list(md, 3, 1, body(), false, {4, 4});
    auto checkbox =
        line.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(checkbox);
    EXPECT_TRUE(checkbox->check_status());
    EXPECT_EQ(checkbox->export_symbol(), "[x]");
    EXPECT_EQ(line.string(), kSymbol + "\tdone");

    // Only a small x counts as checked here; the capital one gives an unchecked box. The export
    // then follows the box's state, so setting it writes "[x]" and the capital letter of the
    // source does not come back.
    const AttributedString upper(QStringLiteral("[X] no"));
    checkbox = KLPListHelper::util_create_markdown_list(upper, 3, 1, {}, false, {4, 2})
                   .attribute(plat::AttributeKey::Attachment, 0)
                   .to_object_as<KLPCheckboxTextAttachment>();
    EXPECT_FALSE(checkbox->check_status());
    checkbox->setCheck_status(true);
    EXPECT_EQ(checkbox->export_symbol(), "[x]");
}

// The editor's checkbox toggle flips the state the exports write.
TEST_F(FormattingCommands, CheckboxListToggledInTheEditorIsExportedWithItsState) {
    set_text(QStringLiteral("milk\neggs\n"));
    view->selection = {0, 10};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::checkbox_list); });
    // The location is that of the first line's symbol. Only that line's state may change, so the
    // second line stays open in both exports.
    KLPUndoHelper::toggle_check_box(*view, {0, 0});
    // The two exports must agree on the state but not on the line ends: Markdown puts two spaces
    // before each break, which is its hard line break, and the plain text export puts none.
    EXPECT_EQ(KLPMarkdownExportHelper::util_markdown_from_attributed_string(*storage()).string(),
              QStringLiteral("[x] milk  \n[ ] eggs  \n"));
    EXPECT_EQ(KLPExportHelper::util_export_text(*storage(), body()), QByteArray("[x] milk\n[ ] eggs\n"));
    KLPUndoHelper::toggle_check_box(*view, {0, 0});
    EXPECT_EQ(KLPMarkdownExportHelper::util_markdown_from_attributed_string(*storage()).string(),
              QStringLiteral("[ ] milk  \n[ ] eggs  \n"));
}

TEST_F(FormattingCommands, PlainParagraphStripsListSymbolsAndUndoRestores) {
    set_text(QStringLiteral("a\nb\n"));
    view->selection = {0, 4};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::checkbox_list); });
    // The list added a symbol and a tab to each of the two lines, so the old selection of 4 would
    // cover only the first; the length is read afresh to take in all 8 characters.
    view->selection = {0, view->klp_textStorage()->length()};
    command([&] { KLPParagraphHelper::util_paragraph(nullptr, *view); });
    EXPECT_EQ(text(), "a\nb\n");
    EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*view->klp_textStorage(), 0), nullptr);
    expect_undo_restores();
}

// MARK: Headings

TEST(HeadingHelper, OutlineMappings) {
    // The same input goes through both mappings. As an action, 10, 11 and 15 stay as they are and
    // the others fall back to 10. As a heading number, 2 gives 11 and 6 gives 15, while 0, 7 and
    // the larger values fall back to 10.
    struct Row {
        unsigned in;
        unsigned action;
        unsigned number;
    };
    for (const Row row : {Row{10, 10, 10}, Row{11, 11, 10}, Row{15, 15, 10}, Row{16, 10, 10}, Row{2, 10, 11},
                          Row{6, 10, 15}, Row{7, 10, 10}, Row{0, 10, 10}}) {
        EXPECT_EQ(KLPHeadingHelper::outline_tye_for_klp_action(KLPActionType{row.in}), row.action) << row.in;
        EXPECT_EQ(KLPHeadingHelper::outline_tye_for_number(int(row.in)), row.number) << row.in;
    }
}

TEST_F(FormattingCommands, HeadingOnListLinesIsAddedThenUpdatedWithItsUuid) {
    set_text(QStringLiteral("Title\nnext\n"));
    view->selection = {0, 0};
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::unordered_list); });
    ASSERT_EQ(text(), kSymbol + "\tTitle\nnext\n");

    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); });
    EXPECT_EQ(text(), "Title\nnext\n");
    auto heading = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6});
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->name(), "Title");
    EXPECT_EQ(heading->outline_type(), 10u);
    // The heading is reported once, with the name lacking the line break but the range {0, 6}
    // including it. The range counts from the line without its list symbol and tab, so these must
    // be gone before the report is made.
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_added_heading(Title, {0, 6})"});
    EXPECT_FALSE(controller->during_action());
    expect_undo_restores();
    set_text(QStringLiteral("Title\nnext\n"));
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); });
    // The id is kept to show that changing the level alters the existing heading instead of making
    // another. With a new id, whatever refers to the heading by it would lose track.
    const QString uuid = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6})->ouuid();

    // Without this the "added" report of the first heading would still be in the list and the
    // comparison below would fail.
    document->calls.clear();
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h2, *view); });
    heading = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6});
    EXPECT_EQ(heading->ouuid(), uuid);
    EXPECT_EQ(heading->outline_type(), 11u);
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_updated_heading(Title, {0, 6})"});
}

// An empty line has no text to name a heading by, so nothing is reported to the document. The
// heading waits in the typing attributes, to be taken by the text typed next.
TEST_F(FormattingCommands, HeadingOnEmptyLineSetsTypingAttributesOnly) {
    set_text(QStringLiteral("\n"));
    view->selection = {0, 0};
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h3, *view); });
    EXPECT_TRUE(document->calls.filter("heading").isEmpty());
    EXPECT_TRUE(view->typing.contains(KLPAttributeKey::custom_heading));

    // A line of one attachment does not become a heading either.
    set_text(AttributedString::attributedStringWithAttachment(std::make_shared<plat::TextAttachment>()));
    storage()->appendAttributedString(AttributedString(QStringLiteral("\n"), body()));
    // The attachment and its line break make a line that is not empty by length, but it still has
    // no words for a name.
    view->typing.clear();
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); });
    EXPECT_TRUE(document->calls.filter("heading").isEmpty());
    EXPECT_FALSE(KLPHeadingHelper::is_heading(*storage(), {0, 2}));
}

TEST_F(FormattingCommands, HeadingTypedChangedAndRemovedAreReported) {
    set_text(QStringLiteral("Head\nbody\n"));
    view->selection = {0, 0};
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); });
    auto storage = view->klp_textStorage();

    // Typed into: the line pass updates the name.
    storage->replaceCharactersInRange({4, 0},
                                      AttributedString(QStringLiteral("er"), storage->attributesAtIndex(0)));
    KLPParseObject obj;
    obj.text_storage = storage;
    obj.edited_range = {4, 2};
    auto line = std::make_shared<KLPParseLineObject>();
    line->line_range = {0, 7};
    obj.line_objects = {line};
    document->calls.clear();
    KLPHeadingHelper::util_check_heading_single_line(*view, obj, 0);
    // Unlike the heading command, which reports the line's range, the line pass reports the edited
    // range.
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_updated_heading(Header, {4, 2})"});
    EXPECT_EQ(controller->current_editing_heading_object()->name(), "Header");

    // Deleting part of the run reports nothing; the whole run reports it.
    document->calls.clear();
    // The heading's run is {0, 7}. {1, 2} lies inside it and leaves heading text on both sides, so
    // the document must not drop the heading yet; the next call covers the run and does.
    KLPParagraphHelper::util_clean_range(*view, {1, 2});
    EXPECT_TRUE(document->calls.filter("heading").isEmpty());
    KLPParagraphHelper::util_clean_range(*view, {0, 7});
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_removed_headings(Header)"});
    EXPECT_FALSE(KLPHeadingHelper::is_heading(*storage, {0, 7}));

    // Its text deleted by typing: the line pass reports the removal and the
    // line takes the typing attributes.
    set_text(QStringLiteral("Gone\n"));
    command([&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); });
    // With the controller's record emptied, the line pass has to find the old heading from what is
    // left on the line itself.
    controller->setCurrent_editing_heading_object(nullptr);
    view->typing = body();
    // Only the line break remains, still carrying the heading's attributes. That is how the pass
    // can still report the name "Gone" after its letters are deleted.
    storage->deleteCharactersInRange({0, 4});
    obj.edited_range = {0, 0};
    // The parse object shares this line object, so changing the range here is enough; the list of
    // lines need not be built again.
    line->line_range = {0, 1};
    document->calls.clear();
    KLPHeadingHelper::util_check_heading_single_line(*view, obj, 0);
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_removed_headings(Gone)"});
    EXPECT_FALSE(KLPHeadingHelper::is_heading(*storage, {0, 1}));
}

// Two headings of the same level next to each other differ only by their ids. The attributes have
// to include that difference, or the runs would merge into {0, 4} and both lines would count as
// one heading.
TEST(HeadingHelper, NeighbouringHeadingsKeepSeparateRuns) {
    const auto first = KLPHeadingHelper::heading_for_outline_type(10);
    const auto second = KLPHeadingHelper::heading_for_outline_type(10);
    plat::MutableAttributedString text(QStringLiteral("A\nB\n"));
    text.setAttributes(KLPHeadingHelper::heading_attributes_orvane_configuration(*first, nullptr), {0, 2});
    text.setAttributes(KLPHeadingHelper::heading_attributes_orvane_configuration(*second, nullptr), {2, 2});
    EXPECT_EQ(KLPHeadingHelper::get_heading(text, {2, 2})->ouuid(), second->ouuid());
    Range run;
    text.attributesAtIndex(0, &run);
    EXPECT_EQ(run, (Range{0, 2}));
}

TEST(HeadingHelper, IsHeadingWhereAnyCharacterOfTheRangeIsOne) {
    const auto heading = KLPHeadingHelper::heading_for_outline_type(11);
    // "plain" and its break take 0 to 5, "Title" and its break 6 to 11, the second "plain" 12 to
    // 17 and "odd" 18 to 20.
    plat::MutableAttributedString text(QStringLiteral("plain\nTitle\nplain\nodd"));
    text.setAttributes(KLPHeadingHelper::heading_attributes_orvane_configuration(*heading, nullptr), {6, 6});
    // A heading key whose dictionary makes no outline object is no heading.
    text.addAttribute(KLPAttributeKey::custom_heading,
                      plat::ValueMap{{QStringLiteral("class"), QStringLiteral("KLPNoSuchClass")}}, {18, 3});
    // {0, 7} is a heading because its last character is the T at 6, and {11, 100} because it
    // begins on the heading's line break; the part beyond the end is ignored. {6, 0} holds no
    // character, so it is none even though it stands at the heading's start.
    const struct {
        Range range;
        bool heading;
    } rows[] = {{{6, 1}, true},    {{0, 1}, false},  {{0, 7}, true},   {{12, 5}, false}, {{6, 0}, false},
                {{11, 100}, true}, {{18, 3}, false}, {{12, 9}, false}, {{6, 15}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.range.location << "+" << row.range.length);
        EXPECT_EQ(KLPHeadingHelper::is_heading(text, row.range), row.heading);
    }
}

// MARK: Undo through the undo of formatting

// Every command once over a note of a partly bold line and a bulleted list,
// recorded by the undo of formatting itself: one undo through the view's
// undo manager gives the text back exactly, one redo the command's result.
TEST_F(FormattingCommands, UndoOfEachCommandRestoresTheTextExactly) {
    // This must come before the first command, since the commands record their undo through
    // whichever services are set at that moment.
    KLPFormattingHooks::set_services(KLPFormattingHooks::default_services());
    struct Row {
        const char* name;
        Range selection;
        std::function<void()> run;
    };
    const auto list = [&](KLPActionType action) {
        // The action is captured by value because the returned function runs later, when the
        // parameter of the outer call no longer exists.
        return [this, action] { KLPListHelper::util_create_list(*view, action); };
    };
    // The selections count in the prepared text of 19 characters: the partly bold line at 0 to 10,
    // the first list line at 11 to 14 and the second at 15 to 18. So {13, 0} is a caret before
    // "a", {0, 15} mixes a plain and a list line, and {2, 6} starts on plain letters and ends on
    // bold ones.
    const Row rows[] = {
        {"bold",
         {0, 10},
         [&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, view->selection); }},
        {"italic",
         {2, 6},
         [&] { KLPEmphasisHelper::util_emphasis_italic_text_view(nullptr, *view, view->selection); }},
        {"underline", {0, 19}, [&] { KLPEmphasisHelper::util_action_underline(nullptr, *view); }},
        {"strikethrough", {0, 19}, [&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); }},
        {"bulleted list", {0, 0}, list(KLPActionType::unordered_list)},
        {"numbered list over one bulleted line", {13, 0}, list(KLPActionType::ordered_list)},
        {"checkbox list over everything", {0, 19}, list(KLPActionType::checkbox_list)},
        {"quote", {0, 11}, [&] { KLPBlockQuoteHelper::util_action_quote(*view); }},
        {"code block", {0, 15}, [&] { KLPCodeBlockHelper::util_action_code_block(*view); }},
        {"plain paragraph over the list",
         {11, 8},
         [&] { KLPParagraphHelper::util_paragraph(nullptr, *view); }},
        {"heading", {0, 0}, [&] { KLPHeadingHelper::util_action_heading(KLPActionType::h2, *view); }},
        {"heading over a list line",
         {13, 0},
         [&] { KLPHeadingHelper::util_action_heading(KLPActionType::h1, *view); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_text(QStringLiteral("plain bold\na\nb\n"));
        storage()->addAttribute(plat::AttributeKey::Font,
                                plat::font_value(*plat::FontManager::shared().font_named("Lato-Bold", 14)),
                                {6, 4});
        // The range {11, 4} is that of "a" and "b" with their breaks before the symbols go in. The
        // list's own undo record is dropped afterwards, so the single undo below can only belong
        // to the row's command.
        command([&] { KLPListTabHelper::util_list_tab_create(*view, KLPListTypeUnordered, {11, 4}); });
        view->undo->removeAllActions();
        ASSERT_EQ(text(), "plain bold\n" + kSymbol + "\ta\n" + kSymbol + "\tb\n");

        view->selection = row.selection;
        command(row.run);
        // A copy is needed, as the undo and redo below change the storage itself.
        const AttributedString changed = *storage();
        // A command that did nothing would pass the undo check without proving anything, so the
        // row stops here if the text is unchanged.
        ASSERT_NE(changed, snapshot) << "the command changed the text";
        expect_undo_restores();
        ASSERT_TRUE(view->undo->canRedo());
        view->undo->redo();
        EXPECT_EQ(text(), changed.string());
    }
}

} // namespace
