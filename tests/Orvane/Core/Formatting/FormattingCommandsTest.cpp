// The formatting commands on the headless text view: emphasis, lists,
// headings and plain paragraphs, with their undo records replayed.

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPTextAttributes.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using plat::AttributedString;
using plat::Range;

namespace {

plat::FontFace face(const char* postscript, const char* style, int weight, plat::FontTraits traits = 0) {
    plat::FontFace f;
    f.postscript_name = QString::fromLatin1(postscript);
    f.family = QStringLiteral("Lato");
    f.face = QString::fromLatin1(style);
    f.weight = weight;
    f.traits = traits;
    return f;
}

std::shared_ptr<plat::MemoryFontDatabase> lato() {
    return std::make_shared<plat::MemoryFontDatabase>(
        std::vector<plat::FontFace>{face("Lato-Regular", "Regular", 5),
                                    face("Lato-Italic", "Italic", 5, plat::ItalicTrait),
                                    face("Lato-Bold", "Bold", 9, plat::BoldTrait),
                                    face("Lato-BoldItalic", "Bold Italic", 9, plat::BoldTrait | plat::ItalicTrait)},
        QStringLiteral("Lato"));
}

// A view with an undo manager of its own.
class UndoTextView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::shared_ptr<plat::UndoManager> undo = std::make_shared<plat::UndoManager>();
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    void klp_set_typing_attributes(const plat::ValueMap& attributes) override { typing = attributes; }
    plat::ValueMap klp_typing_attributes() const override { return typing; }
    void klp_reset_attributes(Range range) override {
        klp_textStorage()->setAttributes(original_typing_attributes(), klp_cap_range(range));
    }
    plat::ValueMap typing;
};

// Stands in for the editor's undo of formatting: each record puts the text
// that stood in its range back over what the command put there (whole lines
// for the list actions).
void install_undo_recorder() {
    KLPFormattingHooks::Services services;
    services.undo = [](KLPTextViewProtocol& view, const QString& name, unsigned action,
                       const std::optional<AttributedString>& added, Range range) {
        const auto storage = view.klp_textStorage();
        const AttributedString previous = storage->attributedSubstringFromRange(range);
        const auto undo = view.klp_undo_manager();
        undo->registerUndoWithTarget(&view, [&view, storage, previous, added, range, action] {
            Range span{range.location, added ? added->length() : range.length};
            span = view.klp_cap_range(span);
            if (action >= 30 && action <= 32)
                span = plat::line_range(storage->string(), span);
            storage->replaceCharactersInRange(span, previous);
        });
        undo->setActionName(name);
    };
    KLPFormattingHooks::set_services(std::move(services));
}

plat::ValueMap body() {
    return {{plat::AttributeKey::Font,
             plat::font_value(plat::FontManager::shared().font_named_or_system("Lato-Regular", 14))}};
}

std::optional<plat::Font> font_at(const plat::AttributedString& text, plat::Index i) {
    return KLPEmphasisHelper::util_get_font(text, {i, 0});
}

class FormattingCommands : public ::testing::Test {
protected:
    FormattingCommands() {
        install_undo_recorder();
        view = std::make_shared<UndoTextView>();
        view->setOriginal_typing_attributes(body());
        controller->setText_view(view);
        controller->setOrvane_configuration(configuration);
        controller->setDocument_controller_proxy(document);
        view->setContent_controller(controller);
        // One event per command: each command is one undo step.
        view->undo->setGroupsByEvent(false);
    }
    ~FormattingCommands() override { KLPFormattingHooks::set_services({}); }

    void set_text(const AttributedString& text) {
        view->klp_textStorage()->setAttributedString(text);
        snapshot = text;
    }
    void set_text(const QString& text) { set_text(AttributedString(text, body())); }
    // Runs one command as one undo step.
    template <class F> void command(F f) {
        snapshot = *view->klp_textStorage();
        view->undo->beginUndoGrouping();
        f();
        view->undo->endUndoGrouping();
    }
    void expect_undo_restores() {
        ASSERT_TRUE(view->undo->canUndo());
        view->undo->undo();
        EXPECT_EQ(AttributedString(*view->klp_textStorage()), snapshot);
    }
    QString text() const { return view->klp_string(); }
    std::shared_ptr<KLPNumberTextAttachment> number_at(plat::Index i) const {
        return view->klp_textStorage()->attribute(plat::AttributeKey::Attachment, i).to_object_as<KLPNumberTextAttachment>();
    }

    plat::ScopedFontDatabase fonts{lato()};
    std::shared_ptr<UndoTextView> view;
    std::shared_ptr<RecordingContentController> controller = std::make_shared<RecordingContentController>();
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration = KLPOrvaneEngineConfiguration::default_configuration();
    AttributedString snapshot;
};

const QString kSymbol = QString(QChar(plat::AttachmentCharacter));

// MARK: Emphasis

TEST_F(FormattingCommands, BoldFollowsTheFirstCharacterOverAPartlyBoldRun) {
    set_text(QStringLiteral("plain bold"));
    const auto bold = plat::FontManager::shared().font_named("Lato-Bold", 14);
    view->klp_textStorage()->addAttribute(plat::AttributeKey::Font, plat::font_value(*bold), {6, 4});

    // First character plain: the whole range becomes bold.
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {0, 10}); });
    for (plat::Index i : {0, 5, 9})
        EXPECT_TRUE(font_at(*view->klp_textStorage(), i)->is_bold()) << i;
    EXPECT_EQ(view->undo->undoActionName(), "Bold");
    expect_undo_restores();

    // First character bold: bold goes from the whole range, plain parts too.
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {6, 4}); });
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {4, 6}); });
    EXPECT_TRUE(font_at(*view->klp_textStorage(), 4)->is_bold());
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {6, 4}); });
    for (plat::Index i : {6, 9})
        EXPECT_FALSE(font_at(*view->klp_textStorage(), i)->is_bold()) << i;
    expect_undo_restores();
}

TEST_F(FormattingCommands, ItalicAfterBoldGivesBoldItalicAndEndOfTextDoesNothing) {
    set_text(QStringLiteral("word"));
    command([&] { KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {0, 4}); });
    command([&] { KLPEmphasisHelper::util_emphasis_italic_text_view(nullptr, *view, {0, 4}); });
    EXPECT_EQ(font_at(*view->klp_textStorage(), 0)->postscript_name(), "Lato-BoldItalic");
    EXPECT_EQ(view->undo->undoActionName(), "Italic");
    expect_undo_restores();

    const AttributedString before = *view->klp_textStorage();
    KLPEmphasisHelper::util_emphasis_bold_text_view(nullptr, *view, {4, 0});
    EXPECT_EQ(AttributedString(*view->klp_textStorage()), before);
}

TEST_F(FormattingCommands, UnderlineSkipsLineBreaksStrikethroughGreysThem) {
    set_text(QStringLiteral("a\nb\nc"));
    view->selection = {0, 5};
    command([&] { KLPEmphasisHelper::util_action_underline(nullptr, *view); });
    const auto& storage = *view->klp_textStorage();
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 0).to_int(), 1);
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 1).to_int(), 0);
    EXPECT_EQ(storage.attribute(plat::AttributeKey::UnderlineStyle, 4).to_int(), 1);
    expect_undo_restores();

    command([&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); });
    EXPECT_EQ(storage.attribute(plat::AttributeKey::StrikethroughStyle, 1).to_int(), 1);
    EXPECT_FALSE(storage.attribute(plat::AttributeKey::ForegroundColor, 1).is_null());
    command([&] { KLPEmphasisHelper::util_action_strikethrough(nullptr, *view); });
    EXPECT_TRUE(storage.attribute(plat::AttributeKey::ForegroundColor, 1).is_null());
    EXPECT_EQ(storage.attribute(plat::AttributeKey::StrikethroughStyle, 1).to_int(), 0);
}

TEST(CodeBlockHelper, FencedCodeLosesOnlySpacesAndBackticksAtItsEnds) {
    const AttributedString fenced(QStringLiteral("```demo\n  let x\n```"));
    const auto block = KLPCodeBlockHelper::util_create_markdown_code_block(fenced, {}, {0, fenced.length()});
    EXPECT_EQ(block.string(), QStringLiteral("\tdemo\n\t  let x\n"));
    EXPECT_EQ(block.attribute(KLPAttributeKey::custom_code_block, 0).to_int(), 5);
}

// MARK: Lists

TEST_F(FormattingCommands, NumberedListOverLinesThenUndo) {
    set_text(QStringLiteral("one\ntwo\n"));
    view->selection = {0, 8};
    command([&] { KLPListHelper::util_create_list(*view, 30); });
    EXPECT_EQ(text(), kSymbol + "\tone\n" + kSymbol + "\ttwo\n");
    ASSERT_TRUE(number_at(0) && number_at(6));
    EXPECT_EQ(number_at(0)->number(), 1);
    EXPECT_EQ(number_at(6)->number(), 2);
    EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*view->klp_textStorage(), 7)->list_type(), 2u);
    EXPECT_EQ(view->undo->undoActionName(), "Decimal List");
    expect_undo_restores();
}

TEST_F(FormattingCommands, ListCommandOnEmptyLastLineLeavesCursorAfterTab) {
    set_text(QStringLiteral("a\n"));
    view->selection = {2, 0};
    command([&] { KLPListHelper::util_create_list(*view, 31); });
    EXPECT_EQ(text(), "a\n" + kSymbol + "\t\n");
    EXPECT_EQ(view->selection, (Range{4, 0}));
    expect_undo_restores();
}

TEST_F(FormattingCommands, ReturnOnEmptyListLineEndsTheListOnAFilledOneContinuesIt) {
    set_text(QStringLiteral("x\n"));
    view->selection = {0, 0};
    command([&] { KLPListHelper::util_create_list(*view, 30); });
    auto storage = view->klp_textStorage();
    ASSERT_EQ(text(), kSymbol + "\tx\n");
    number_at(0)->setNumber(3);

    // Filled line: Return goes ahead and the new line continues the numbers.
    auto style = KLPListTabHelper::util_get_list_tab(*storage, 0);
    EXPECT_TRUE(KLPListTabHelper::util_list_tab_will_new_line(*view, style, {0, 4}));
    EXPECT_EQ(controller->current_new_line_paragraph_style(), style);
    storage->replaceCharactersInRange({3, 0}, QStringLiteral("\n")); // the typed Return
    EXPECT_FALSE(KLPListTabHelper::util_list_tab_did_new_line(*view, style, {4, 1}));
    ASSERT_EQ(text(), kSymbol + "\tx\n" + kSymbol + "\t\n");
    EXPECT_EQ(number_at(4)->number(), 4);
    EXPECT_EQ(controller->current_new_line_paragraph_style(), nullptr);

    // Empty line (or one space): no new line, the list ends.
    for (const QString& content : {QString(), QStringLiteral(" ")}) {
        storage->replaceCharactersInRange({6, storage->length() - 7}, content);
        style = KLPListTabHelper::util_get_list_tab(*storage, 4);
        EXPECT_FALSE(KLPListTabHelper::util_list_tab_will_new_line(*view, style, {4, storage->length() - 4}));
        EXPECT_EQ(text(), kSymbol + "\tx\n\n");
        EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*storage, 4), nullptr);
        // Back to a list line for the next row.
        auto start = KLPListTabHelper::util_list_tab_line_start(*storage, body(), 2, {4, 0});
        start.appendAttributedString(AttributedString(QStringLiteral("\n"), KLPListHelper::util_list_attributes(2)));
        storage->replaceCharactersInRange({4, 1}, start);
    }
}

TEST_F(FormattingCommands, RenumberingAfterADeletedLineAndAcrossABreak) {
    set_text(QStringLiteral("a\nb\nc\nplain\nd\ne\n"));
    view->selection = {0, 6};
    command([&] { KLPListHelper::util_create_list(*view, 30); });
    const plat::Index plain = text().indexOf("plain");
    view->selection = {plain + 6, 4};
    command([&] { KLPListHelper::util_create_list(*view, 30); });
    auto storage = view->klp_textStorage();
    // Delete the line "b".
    storage->deleteCharactersInRange({4, 4});
    KLPListTabHelper::util_manage_ordered_list(*view, {0, storage->length()});
    QList<std::int64_t> numbers;
    for (plat::Index i = 0; i < storage->length(); ++i)
        if (auto n = number_at(i))
            numbers << n->number();
    EXPECT_EQ(numbers, (QList<std::int64_t>{1, 2, 1, 2}));
}

TEST_F(FormattingCommands, CheckboxLineToggledAndExported) {
    const AttributedString md(QStringLiteral("[x] done"));
    const auto line = KLPListHelper::util_create_markdown_list(md, 3, 1, body(), false, {4, 4});
    auto checkbox = line.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(checkbox);
    EXPECT_TRUE(checkbox->check_status());
    EXPECT_EQ(checkbox->export_symbol(), "[x]");
    EXPECT_EQ(line.string(), kSymbol + "\tdone");

    const AttributedString upper(QStringLiteral("[X] no"));
    checkbox = KLPListHelper::util_create_markdown_list(upper, 3, 1, {}, false, {4, 2})
                   .attribute(plat::AttributeKey::Attachment, 0)
                   .to_object_as<KLPCheckboxTextAttachment>();
    EXPECT_FALSE(checkbox->check_status());
    checkbox->setCheck_status(true);
    EXPECT_EQ(checkbox->export_symbol(), "[x]");
}

TEST_F(FormattingCommands, PlainParagraphStripsListSymbolsAndUndoRestores) {
    set_text(QStringLiteral("a\nb\n"));
    view->selection = {0, 4};
    command([&] { KLPListHelper::util_create_list(*view, 32); });
    view->selection = {0, view->klp_textStorage()->length()};
    command([&] { KLPParagraphHelper::util_paragraph(nullptr, *view); });
    EXPECT_EQ(text(), "a\nb\n");
    EXPECT_EQ(KLPListTabHelper::util_get_list_tab(*view->klp_textStorage(), 0), nullptr);
    expect_undo_restores();
}

// MARK: Headings

TEST(HeadingHelper, OutlineMappings) {
    struct Row { unsigned in; unsigned action; unsigned number; };
    for (const Row row : {Row{10, 10, 10}, Row{11, 11, 10}, Row{15, 15, 10}, Row{16, 10, 10}, Row{2, 10, 11},
                          Row{6, 10, 15}, Row{7, 10, 10}, Row{0, 10, 10}}) {
        EXPECT_EQ(KLPHeadingHelper::outline_tye_for_klp_action(row.in), row.action) << row.in;
        EXPECT_EQ(KLPHeadingHelper::outline_tye_for_number(int(row.in)), row.number) << row.in;
    }
}

TEST_F(FormattingCommands, HeadingOnListLinesIsAddedThenUpdatedWithItsUuid) {
    set_text(QStringLiteral("Title\nnext\n"));
    view->selection = {0, 0};
    command([&] { KLPListHelper::util_create_list(*view, 31); });
    ASSERT_EQ(text(), kSymbol + "\tTitle\nnext\n");

    command([&] { KLPHeadingHelper::util_action_heading(10, *view); });
    EXPECT_EQ(text(), "Title\nnext\n");
    auto heading = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6});
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->name(), "Title");
    EXPECT_EQ(heading->outline_type(), 10u);
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_added_heading(Title, {0, 6})"});
    EXPECT_FALSE(controller->during_action());
    expect_undo_restores();
    set_text(QStringLiteral("Title\nnext\n"));
    command([&] { KLPHeadingHelper::util_action_heading(10, *view); });
    const QString uuid = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6})->ouuid();

    document->calls.clear();
    command([&] { KLPHeadingHelper::util_action_heading(11, *view); });
    heading = KLPHeadingHelper::get_heading(*view->klp_textStorage(), {0, 6});
    EXPECT_EQ(heading->ouuid(), uuid);
    EXPECT_EQ(heading->outline_type(), 11u);
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_updated_heading(Title, {0, 6})"});
}

TEST_F(FormattingCommands, HeadingOnEmptyLineSetsTypingAttributesOnly) {
    set_text(QStringLiteral("\n"));
    view->selection = {0, 0};
    command([&] { KLPHeadingHelper::util_action_heading(12, *view); });
    EXPECT_TRUE(document->calls.filter("heading").isEmpty());
    EXPECT_TRUE(view->typing.contains(KLPAttributeKey::custom_heading));
}

TEST_F(FormattingCommands, HeadingTypedChangedAndRemovedAreReported) {
    set_text(QStringLiteral("Head\nbody\n"));
    view->selection = {0, 0};
    command([&] { KLPHeadingHelper::util_action_heading(10, *view); });
    auto storage = view->klp_textStorage();

    // Typed into: the line pass updates the name.
    storage->replaceCharactersInRange({4, 0}, AttributedString(QStringLiteral("er"), storage->attributesAtIndex(0)));
    KLPParseObject obj;
    obj.text_storage = storage;
    obj.edited_range = {4, 2};
    auto line = std::make_shared<KLPParseLineObject>();
    line->line_range = {0, 7};
    obj.line_objects = {line};
    document->calls.clear();
    KLPHeadingHelper::util_check_heading_single_line(*view, obj, 0);
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_updated_heading(Header, {4, 2})"});
    EXPECT_EQ(controller->current_editing_heading_object()->name(), "Header");

    // Deleting part of the run reports nothing; the whole run reports it.
    document->calls.clear();
    KLPParagraphHelper::util_clean_range(*view, {1, 2});
    EXPECT_TRUE(document->calls.filter("heading").isEmpty());
    KLPParagraphHelper::util_clean_range(*view, {0, 7});
    EXPECT_EQ(document->calls.filter("heading"), QStringList{"doc_removed_headings(Header)"});
    EXPECT_FALSE(KLPHeadingHelper::is_heading(*storage, {0, 7}));
}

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

} // namespace
