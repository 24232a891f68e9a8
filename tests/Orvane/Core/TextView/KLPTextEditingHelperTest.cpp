// The editing hooks on a headless view: may a change happen, line breaks in
// lists, the spelling filter, and the post-processing chain after a change:
// its order, the Markdown counter, the lines it touches, the flags that keep
// its own changes from starting another pass, and the reports to the
// document controller.

#include "Orvane/Core/TextView/KLPTextEditingHelper.h"

#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/TextView/KLPEditingServices.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Core/TextView/EditingTestSupport.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using editor_test::body;
using editor_test::range_text;
using plat::AttributedString;
using plat::Range;

namespace {

// The headless view with an undo manager, plain-body resets and a drag flag.
class EditorView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::shared_ptr<KLPUndoManager> undo = std::make_shared<KLPUndoManager>();
    // Set by a test to make a change look like part of a drag.
    bool dragging = false;
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    bool klp_is_dragging() const override { return dragging; }
    // Replaces the attributes instead of adding to them, so list, heading and tag entries on the
    // range go too and only the typing attributes remain.
    void klp_reset_attributes(Range range) override {
        klp_textStorage()->setAttributes(original_typing_attributes(), klp_cap_range(range));
    }
};

class KLPTextEditingHelperTest : public ::testing::Test {
protected:
    // The services are shared by the whole process. Without this reset the next test would run
    // with lambdas that still point to this destroyed fixture.
    ~KLPTextEditingHelperTest() override {
        KLPEditingServices::set_services(KLPEditingServices::default_services());
    }

    // Builds a new view and content controller each time but keeps the document and the
    // configuration, so a setting such as alert_response outlasts a second call within a test.
    void use(const AttributedString& text, Range selection = {0, 0}) {
        view = std::make_shared<EditorView>(text);
        view->undo->setText_view(view);
        view->setOriginal_typing_attributes(body());
        view->selection = selection;
        controller = std::make_shared<RecordingContentController>();
        controller->setText_view(view);
        controller->setOrvane_configuration(configuration);
        controller->setDocument_controller_proxy(document);
        view->setContent_controller(controller);
        // Cleared last, so the log starts with what the test itself sets off.
        document->calls.clear();
    }
    void use(const QString& text, Range selection = {0, 0}) {
        use(AttributedString(text, body()), selection);
    }

    // Markdown and restyling recorded into `log` beside the document's calls.
    void record_services() {
        // Starts from an empty set, not from default_services(), so Markdown and restyling do no
        // work here and leave just their name and range in the log.
        KLPEditingServices::Services services;
        services.markdown = [this](const std::shared_ptr<KLPTextViewProtocol>&, unsigned, Range range,
                                   plat::Index) { log << "markdown" + range_text(range); };
        services.restyle = [this](KLPTextViewProtocol&, Range range) {
            log << "restyle" + range_text(range);
            // Lets a test step in while a pass is under way.
            if (on_restyle)
                on_restyle();
        };
        services.restyle_new_line = [this](KLPTextViewProtocol&, unsigned list_type) {
            log << QStringLiteral("restyle_new_line(%1)").arg(list_type);
        };
        KLPEditingServices::set_services(std::move(services));
    }
    // The storage's edit as the text storage reports it, then the change.
    void edit(Range range, plat::Index delta) {
        // The order matters: the second call receives nothing but the controller, so the range and
        // delta of the edit have to be stored there by the first.
        KLPTextEditingHelper::util_didProcessEditing(*controller, plat::TextStorageEditedCharacters, range,
                                                     delta);
        KLPTextEditingHelper::util_textDidChange(*controller);
    }

    // Declared ahead of the configuration because members are set up in this order: the pinned
    // fonts must be in place before the configuration is built.
    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
    std::shared_ptr<EditorView> view;
    std::shared_ptr<RecordingContentController> controller;
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    QStringList log;
    // Called from the restyle service that record_services() installs; while it is empty,
    // restyling is only logged.
    std::function<void()> on_restyle;
};

} // namespace

TEST_F(KLPTextEditingHelperTest, PostProcessingRunsItsStepsInOrderOverTheLinesAroundTheEdit) {
    record_services();
    // Ten lines of 3 characters; the edit is on line 5.
    use(QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n"), {16, 0});
    edit({15, 1}, 1);
    EXPECT_EQ(log, (QStringList{"markdown{15, 1}", "restyle{9, 15}"})) << "lines 3 to 7";
    EXPECT_EQ(document->calls.last(), "document_update_last_edit()");
    // Both flags must be down once the pass is over, or the next edit would be taken for one of
    // the pass's own.
    EXPECT_FALSE(controller->during_action());
    EXPECT_FALSE(controller->text_processing());
    // The range and delta stay readable on the controller after the pass.
    EXPECT_EQ(controller->content_editedRange(), Range(15, 1));
    EXPECT_EQ(controller->content_delta(), 1);
}

TEST_F(KLPTextEditingHelperTest, AfterAnUndoOfMarkdownOnePassSkipsMarkdownAndDoesTheRest) {
    record_services();
    use(QStringLiteral("one\ntwo\n"), {1, 0});
    // The counter holds how many passes are to leave Markdown out; each such pass takes one off.
    controller->setAvoid_markdown_parsing(1);
    edit({0, 1}, 1);
    // The text has two lines of 4 characters, so the span of two lines on either side is cut to
    // what exists, {0, 8}.
    EXPECT_EQ(log, QStringList{"restyle{0, 8}"});
    EXPECT_EQ(controller->avoid_markdown_parsing(), 0);
    EXPECT_EQ(document->calls.last(), "document_update_last_edit()");

    log.clear();
    edit({0, 1}, 1);
    // The same edit with the counter back at 0 runs Markdown again, so the skip cost one pass and
    // no more.
    EXPECT_EQ(log, (QStringList{"markdown{0, 1}", "restyle{0, 8}"}));
}

TEST_F(KLPTextEditingHelperTest, ChangesMadeByThePassStartNoPassAndLeaveTheFlagsToTheirOwner) {
    record_services();
    use(QStringLiteral("one\ntwo\n"), {1, 0});
    int nested = 0;
    on_restyle = [&] {
        // The restyle changes the text; the text view tells the hooks.
        ++nested;
        // Called in the middle of the outer pass, while its flags are up. This must return without
        // a pass of its own, or each restyle would set off another.
        KLPTextEditingHelper::util_textDidChange(*controller);
        EXPECT_TRUE(controller->text_processing()) << "a nested call must not clear its caller's flag";
        EXPECT_TRUE(controller->during_action());
    };
    edit({0, 1}, 1);
    EXPECT_EQ(nested, 1);
    // The two entries are the Markdown and the restyle of the outer pass.
    EXPECT_EQ(log.size(), 2) << "the nested call ran no pass";
    EXPECT_FALSE(controller->text_processing());

    // Post-processing called on its own clears what it set.
    on_restyle = nullptr;
    // No caller has raised the flags this time, so the function owns them and has to lower them
    // itself. In the nested case above they belonged to the caller and had to stay up.
    KLPTextEditingHelper::util_post_processing(*controller, false, plat::TextStorageEditedCharacters, {0, 1},
                                               1);
    EXPECT_FALSE(controller->text_processing());
    EXPECT_FALSE(controller->during_action());
}

TEST_F(KLPTextEditingHelperTest, AnExceptionInThePassIsPassedOnAndLeavesNoFlagSet) {
    KLPEditingServices::Services services;
    // Markdown comes before restyling in a pass, so throwing here breaks it off while both flags
    // are up.
    services.markdown = [](const std::shared_ptr<KLPTextViewProtocol>&, unsigned, Range, plat::Index) {
        throw std::runtime_error("parser failed");
    };
    KLPEditingServices::set_services(std::move(services));
    use(QStringLiteral("one\n"), {1, 0});
    // The exception has to reach the caller, with the flags lowered on the way out.
    EXPECT_THROW(edit({0, 1}, 1), std::runtime_error);
    EXPECT_FALSE(controller->text_processing());
    EXPECT_FALSE(controller->during_action()) << "else no later change would be processed";
}

TEST_F(KLPTextEditingHelperTest, EmptyTextReportsHeadingsAndTagsGoneAndResetsTypingLater) {
    record_services();
    use(QStringLiteral(""));
    // The storage is already empty when the edit is reported; the delta of -5 tells that five
    // characters went.
    edit({0, 0}, -5);
    // The whole log is compared, so an edit that empties the text reports no last edit, unlike the
    // other passes here.
    EXPECT_EQ(document->calls, (QStringList{"doc_cleared_headings()", "doc_cleared_tags()"}));
    EXPECT_TRUE(log.isEmpty());
    // The reset is queued and not done within the call; it happens when pump() runs the main
    // queue.
    EXPECT_EQ(view->typing_resets, 0);
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view->typing_resets, 1);
}

TEST_F(KLPTextEditingHelperTest, AKeystrokeEndingAHeadingATagAndAListLineReportsInOrder) {
    // The live pass, list repair, line pass and renumbering as they are;
    // restyling recorded among the document's calls.
    KLPEditingServices::Services services = KLPEditingServices::default_services();
    services.restyle = [this](KLPTextViewProtocol&, Range range) {
        document->calls << "restyle" + range_text(range);
    };
    KLPEditingServices::set_services(std::move(services));

    // Each line typed and ended with its own keystroke, as a user would.
    use(QStringLiteral(""));
    // Appends at the end of the text and reports it as one edit. The log is cleared just before
    // the edit, so what comes back belongs to this keystroke alone.
    const auto type = [&](const QString& typed) {
        // Read before the insertion, since the reported edit starts where the old text ended.
        const plat::Index at = view->klp_textStorage()->length();
        view->klp_textStorage()->replaceCharactersInRange({at, 0}, AttributedString(typed, body()));
        view->selection = {view->klp_textStorage()->length(), 0};
        document->calls.clear();
        edit({at, typed.size()}, typed.size());
        return document->calls.join(" | ");
    };
    // Does the same at a given position and leaves the caret behind the new text.
    const auto insert = [&](plat::Index at, const QString& typed) {
        view->klp_textStorage()->replaceCharactersInRange({at, 0}, AttributedString(typed, body()));
        view->selection = {at + typed.size(), 0};
        document->calls.clear();
        edit({at, typed.size()}, typed.size());
    };
    type("# Plan");
    type("\n");
    type("see");
    type("\n- ");
    type("milk");
    // By now “Plan” and its line break take 0 to 4 and “see” takes 5 to 7, so 8 is the end of the
    // second line, ahead of the list line.
    insert(8, QStringLiteral(" #idea"));
    // The typed Markdown marks are gone: “# ” was dropped, and “- ” became an attachment character
    // and a tab. The positions used below depend on this exact text, so the test stops here if it
    // differs.
    ASSERT_EQ(view->klp_string(), QStringLiteral("Plan\nsee #idea\n\uFFFC\tmilk"));

    // The space after "#idea" ends the tag, between the heading line and
    // the list line.
    insert(14, QStringLiteral(" "));
    const QStringList& calls = document->calls;
    // Finds the first entry that starts with the prefix, or gives -1 if there is none.
    const auto index_of = [&](const QString& prefix) {
        for (qsizetype i = 0; i < calls.size(); ++i)
            if (calls[i].startsWith(prefix))
                return i;
        return qsizetype(-1);
    };
    const qsizetype heading = index_of("doc_updated_heading(Plan");
    // “see ” covers 5 to 8, so the tag starts at 9 with 5 characters; the space typed at 14 lies
    // outside it.
    const qsizetype tag = index_of("doc_updated_tag(#idea, {9, 5})");
    // The text is now 5 + 11 + 6 = 22 characters long, and its three lines all lie within two
    // lines of the edit, so the whole of it is restyled.
    const qsizetype restyle = index_of("restyle{0, 22}");
    // Once the heading is found, the two comparisons that follow also prove the others present, as
    // a missing one would be -1.
    ASSERT_GE(heading, 0) << calls.join("\n").toStdString();
    EXPECT_LT(heading, tag) << "lines in text order: the heading, then the tag";
    EXPECT_LT(tag, restyle) << "restyling after the line pass";
    EXPECT_EQ(calls.last(), "document_update_last_edit()");
    // The pass has to update the heading and the tag in place; removing and adding them again
    // would show up here.
    EXPECT_EQ(calls.filter("removed").size(), 0) << calls.join("\n").toStdString();

    const plat::TextStorage& storage = *view->klp_textStorage();
    EXPECT_FALSE(storage.attribute(KLPAttributeKey::custom_heading, 0).is_null());
    EXPECT_FALSE(storage.attribute(KLPAttributeKey::custom_tag, 9).is_null());
    EXPECT_TRUE(storage.attribute(KLPAttributeKey::custom_tag, 14).is_null())
        << "the space is not part of the tag";
    // Position 16 holds the attachment character that opens the list line.
    EXPECT_FALSE(storage.attribute(KLPAttributeKey::custom_list, 16).is_null()) << "still a list line";
    EXPECT_EQ(storage.string(), QStringLiteral("Plan\nsee #idea \n\uFFFC\tmilk"));
}

TEST_F(KLPTextEditingHelperTest, MayTheTextChange) {
    use(QStringLiteral("abc"));
    // A location of NotFound is refused outright.
    EXPECT_FALSE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {plat::NotFound, 0}, "x"));
    // This range would end at 4, past the 3 characters of the text, while an empty range at 3, the
    // end itself, is allowed.
    EXPECT_FALSE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {2, 2}, "x"));
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {3, 0}, "x"));
    // A null string stands for a change of attributes alone; the empty string used further down is
    // a real deletion.
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 3}, QString()))
        << "attributes only";

    // A sticky note with text asks first; only "Continue" lets it go.
    auto note = std::make_shared<KLPNoteTextAttachment>();
    note->setNote_text(AttributedString(QStringLiteral("remember")));
    plat::MutableAttributedString with_note(QStringLiteral("a"), body());
    with_note.appendAttributedString(AttributedString::attributedStringWithAttachment(note, body()));
    use(with_note);
    document->alert_response = 0;
    // The text is “a” and the note's single character, so {0, 2} deletes the note along with the
    // letter.
    EXPECT_FALSE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 2}, ""));
    document->alert_response = KLPAlertContinueResponse;
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 2}, ""));
    // One question for each of the two attempts, whatever the answer was.
    EXPECT_EQ(document->calls.filter("doc_present_alert_modal").size(), 2);
    // A drag that moves the note asks nothing.
    document->calls.clear();
    // With this answer a question would refuse the change, so a true result also shows that none
    // was asked.
    document->alert_response = 0;
    view->dragging = true;
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 2}, ""));
    EXPECT_TRUE(document->calls.filter("doc_present_alert_modal").isEmpty());
    view->dragging = false;

    // While the question is up no other edit gets through, and an edit
    // that reached the text by another road makes the asked change stale:
    // it is refused even on "Continue".
    document->alert_response = KLPAlertContinueResponse;
    // Stays empty until the callback has run, which tells a refused inner edit from an alert that
    // was not shown.
    std::optional<bool> nested;
    document->during_alert = [&] {
        // An insertion at the start of the text would be allowed at any other time, so the open
        // question is what refuses it.
        nested = KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 0}, "typed");
    };
    // The inner edit was turned away and the text is unchanged, so the answer still fits the
    // change that was asked about.
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 2}, ""));
    ASSERT_TRUE(nested);
    EXPECT_FALSE(*nested) << "an edit got in while the question was up";
    document->during_alert = [&] {
        // Writes to the storage directly, past the hook. “a” becomes “synced”, the note moves from
        // 1 to 6, and {0, 2} no longer covers what the user agreed to delete.
        view->klp_textStorage()->replaceCharactersInRange({0, 1}, QStringLiteral("synced"));
    };
    EXPECT_FALSE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 2}, ""));
    document->during_alert = nullptr;
    // Once answered, edits go through again.
    EXPECT_TRUE(KLPTextEditingHelper::util_shouldChangeTextInRange(*controller, {0, 0}, "x"));
}

TEST_F(KLPTextEditingHelperTest, SpellingResultsAreDroppedOverHeadingsAndTags) {
    // The same result is passed in for each checked range, so an empty answer comes from the
    // attributes found in that range, not from the result itself.
    const std::vector<plat::TextCheckingResult> results{{plat::TextCheckingTypeSpelling, {0, 3}, {}, {}}};
    const plat::ValueMap heading = KLPHeadingHelper::heading_attributes_orvane_configuration(
        *KLPHeadingHelper::heading_for_outline_type(10), configuration);
    KLPTagObject tag_object;
    tag_object.setName(QStringLiteral("#x"));
    const plat::ValueMap tag =
        KLPTagHelper::util_tag_attributes_color(tag_object, std::nullopt, configuration);
    // “abc ” takes 0 to 3, “Head ” 4 to 8 and “#x” 9 to 10, which gives the ranges checked below.
    plat::MutableAttributedString text(QStringLiteral("abc "), body());
    text.appendAttributedString(AttributedString(QStringLiteral("Head "), heading));
    text.appendAttributedString(AttributedString(QStringLiteral("#x"), tag));
    use(text);
    const auto check = [&](Range range) {
        return KLPTextEditingHelper::util_textView_didCheckTextInRange(
            *view, range, plat::TextCheckingTypeSpelling, {}, results, {}, 0);
    };
    // Over plain text the results come back unchanged.
    EXPECT_EQ(check({0, 3}), results);
    EXPECT_TRUE(check({4, 4}).empty());
    EXPECT_TRUE(check({9, 2}).empty());
}

TEST_F(KLPTextEditingHelperTest, LineBreaksContinueListsAndTheFieldEditorBreakIsPlain) {
    record_services();
    plat::ValueMap list = body();
    list.insert(KLPListTabHelper::util_list_tab_attributes(1));
    use(AttributedString(QStringLiteral("\titem"), list), {5, 0});
    EXPECT_TRUE(KLPTextEditingHelper::util_controller_will_insert_newline(*view));
    // The first hook stores the style of the current line on the controller. It has to do so
    // before the break goes in, because the second hook works from what was stored.
    ASSERT_TRUE(controller->current_new_line_paragraph_style());
    EXPECT_EQ(controller->current_new_line_paragraph_style()->list_type(), 1u);
    // The hooks only frame the line break; inserting it is left to the test.
    view->klp_textStorage()->replaceCharactersInRange({5, 0}, AttributedString(QStringLiteral("\n"), list));
    view->selection = {6, 0};
    KLPTextEditingHelper::util_controller_did_insert_newline(*view);
    // The new line is restyled with the list kind remembered before the break, here 1.
    EXPECT_EQ(log, QStringList{"restyle_new_line(1)"});
    EXPECT_EQ(view->typing_resets, 1);
    // The stored style is used up, so a later break in plain text cannot continue this list by
    // mistake.
    EXPECT_FALSE(controller->current_new_line_paragraph_style());

    // Plain text: nothing to continue.
    use(QStringLiteral("plain"), {5, 0});
    log.clear();
    EXPECT_TRUE(KLPTextEditingHelper::util_controller_will_insert_newline(*view));
    KLPTextEditingHelper::util_controller_did_insert_newline(*view);
    EXPECT_TRUE(log.isEmpty());
    // The typing attributes are reset after a break in plain text too. The view is new since
    // use(), so its count starts again from 0.
    EXPECT_EQ(view->typing_resets, 1);

    // The field-editor break leaves the line with the body attributes.
    use(AttributedString(QStringLiteral("\titem\n"), list), {6, 0});
    view->selection = {0, 0};
    EXPECT_TRUE(KLPTextEditingHelper::util_controller_will_insert_newline_ignoring_field_editor(*view));
    KLPTextEditingHelper::util_controller_did_insert_newline_ignoring_field_editor(*view);
    // Position 1 is the “i” of the former list line. Being equal to the body attributes means that
    // the list entries are gone, not merely that the font is right.
    EXPECT_EQ(view->klp_textStorage()->attributesAtIndex(1), body());
}
