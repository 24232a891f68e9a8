/*
 * Checks that formatting changes recorded with the undo helper can be undone and redone on a text
 * storage with no window. The fixture's use() builds a storage, a view and an undo manager bound
 * to that view; a test then registers a record, edits the storage, and drives undo() and redo() on
 * the manager. A record is normally registered before the edit, while the old text can still be
 * read from the storage; the variant that is handed the previous text comes after it. Replay
 * services are shared static state, so TearDown puts the defaults back after each test.
 */
#include "Orvane/Core/Formatting/KLPUndoHelper.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plat {
// Failures show the runs, not the bytes.
inline void PrintTo(const AttributedString& text, std::ostream* os) {
    *os << text.description().toStdString();
}
} // namespace plat

using plat::AttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

// The headless view with what the undo of formatting needs of an editor: an
// undo manager bound to it, and a record of where it puts the cursor and of
// each text-did-change.
class UndoTextView : public KLPMarkdownDummyTextView {
public:
    std::shared_ptr<KLPUndoManager> undo_manager = std::make_shared<KLPUndoManager>();
    std::vector<Range> cursor;
    int did_change = 0;
    // Starts as true so that a test expecting false also fails when the callback never ran.
    bool registration_during_change = true;

    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo_manager; }
    // Records the range in place of moving a selection, so a test can see where a replay wanted
    // the cursor.
    void klp_select_end_of_line_before_new_line(Range range) override { cursor.push_back(range); }
    void klp_didChangeText() override {
        ++did_change;
        // Sampled inside the callback, because registration is expected to be off just while the
        // view is told and on again once undo() or redo() has returned.
        registration_during_change = undo_manager->isUndoRegistrationEnabled();
    }
};

// The two kern values serve as plain markers: 1.0 is text as it was, 2.0 is text a command has
// changed, so comparing attributes shows which state a run is in.
const ValueMap body{{plat::AttributeKey::Kern, 1.0}};
const ValueMap bold{{plat::AttributeKey::Kern, 2.0}};

ValueMap list_line() {
    ValueMap attributes = body;
    attributes.insert(plat::AttributeKey::ParagraphStyle,
                      plat::Value(KLPBaseParagraphStyle::style_for_list_type(1)));
    return attributes;
}

class KLPUndoHelperTest : public themes_test::SharedStyleSettings {
protected:
    void SetUp() override { use(AttributedString(QStringLiteral("Hello world"), body)); }
    void TearDown() override { KLPUndoHelper::set_replay_services(KLPUndoHelper::default_replay_services()); }

    // Gives the test a new storage, view and undo manager, which also empties the undo stack and
    // zeroes the view's counters. The setText_view() call is required: util_undo registers nothing
    // with a manager that is not bound to the view it is given.
    void use(const AttributedString& text) {
        storage = std::make_shared<plat::TextStorage>(text);
        view = std::make_shared<UndoTextView>();
        view->setStorage(storage);
        view->undo_manager->setText_view(view);
    }
    AttributedString text() const { return storage->attributedSubstringFromRange({0, storage->length()}); }

    std::shared_ptr<plat::TextStorage> storage;
    std::shared_ptr<UndoTextView> view;
};

} // namespace

// Runs one round trip per row: set the text, let the row register its record and make its change,
// then undo and redo twice. Whole attributed strings are compared, so a lost attribute fails as
// surely as a wrong character.
TEST_F(KLPUndoHelperTest, UndoAndRedoOfEveryRecordKindRestoreTextAndAttributes) {
    auto table = std::make_shared<plat::TextAttachment>();
    AttributedString table_line = AttributedString::attributedStringWithAttachment(table, body);
    // The attachment is one character and the newline another, so the inserted text has length 2
    // and takes the place of a single newline.
    plat::MutableAttributedString table_text(table_line);
    table_text.appendAttributedString(AttributedString(QStringLiteral("\n"), body));

    struct Row {
        const char* why;
        AttributedString before;
        std::function<void(const std::shared_ptr<UndoTextView>&, plat::TextStorage&)> change;
        // This is the range of the text put back, in the old text's coordinates, not the range the
        // change left behind.
        Range cursor_after_undo;
    } rows[] = {
        {"shorter: three equal lines become one, the text after stays",
         AttributedString(QStringLiteral("a\na\na\nrest"), body),
         [](const auto& v, plat::TextStorage& s) {
             const AttributedString added(QStringLiteral("a\n"), body);
             // Registered before the replacement, with the new text and the old range. Undo has to
             // swap lengths: the 2 characters of "a\n" at location 0 go, the 6 of "a\na\na\n"
             // return, and "rest" must not be touched.
             KLPUndoHelper::util_undo(*v, QStringLiteral("Remove Duplicates"),
                                      KLPActionType::remove_duplicates, added, {0, 6});
             s.replaceCharactersInRange({0, 6}, added);
         },
         {0, 6}},
        {"same length: upper case",
         AttributedString(QStringLiteral("Hello world"), body),
         [](const auto& v, plat::TextStorage& s) {
             const AttributedString added(QStringLiteral("HELLO"), body);
             KLPUndoHelper::util_undo(*v, QStringLiteral("Uppercase"), KLPActionType::uppercase, added,
                                      {0, 5});
             s.replaceCharactersInRange({0, 5}, added);
         },
         {0, 5}},
        {"attributes only: bold",
         AttributedString(QStringLiteral("Hello world"), body),
         [](const auto& v, plat::TextStorage& s) {
             // No replacement text is passed since the characters stay the same; the undo has just
             // the attributes of {0, 5} to give back.
             KLPUndoHelper::util_undo(*v, QStringLiteral("Bold"), KLPActionType::bold, std::nullopt, {0, 5});
             s.addAttributes(bold, {0, 5});
         },
         {0, 5}},
        {"longer: the table command puts a table in place of an empty line",
         AttributedString(QStringLiteral("x\n\ny"), body),
         [&](const auto& v, plat::TextStorage&) {
             // In "x\n\ny" the range {2, 1} is the newline of the empty second line. The command
             // registers its own record here, so this row makes no util_undo call.
             KLPTextAttachmentHelper::util_insert_attachment(*v, table_text, {2, 1}, QStringLiteral("Table"),
                                                             KLPActionType::table);
         },
         {2, 1}},
        {"list lines grow by their symbols: the undo takes whole lines",
         AttributedString(QStringLiteral("one\ntwo\nend"), body),
         [](const auto& v, plat::TextStorage& s) {
             // The new length is not passed, although the text grows: each line gains a symbol and
             // a tab, so the 8 characters of "one\ntwo\n" become 12. An undo that replaced just 8
             // characters would leave part of the list behind.
             KLPUndoHelper::util_undo(*v, QStringLiteral("List"), KLPActionType::unordered_list, std::nullopt,
                                      {0, 8});
             s.replaceCharactersInRange(
                 {0, 8}, AttributedString(QStringLiteral("\uFFFC\tone\n\uFFFC\ttwo\n"), list_line()));
         },
         {0, 8}},
        {"previous text given: the change came first",
         AttributedString(QStringLiteral("**x** y"), body),
         [](const auto& v, plat::TextStorage& s) {
             // Copied before the edit, because afterwards the storage no longer holds it.
             const AttributedString before = s.attributedSubstringFromRange({0, 5});
             s.replaceCharactersInRange({0, 5}, AttributedString(QStringLiteral("x"), bold));
             // The range here describes the text after the change: "**x**" has 5 characters and
             // its replacement "x" has 1, hence {0, 1}, while the cursor is expected over the
             // restored {0, 5}.
             KLPUndoHelper::util_undo_prev_attr(*v, QStringLiteral("Markdown"), KLPUndoHelper::ActionMarkdown,
                                                before, std::nullopt, true, {0, 1});
         },
         {0, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        use(row.before);
        row.change(view, *storage);
        const AttributedString after = text();
        // Guards against a row whose change did nothing, for which the comparison after undo would
        // prove nothing.
        ASSERT_FALSE(after == row.before);
        // The second round matters: its undo runs a record made while replaying the redo, not the
        // one the row registered, so records made by replays are tested too.
        for (int round = 0; round < 2; ++round) {
            view->undo_manager->undo();
            EXPECT_EQ(text(), row.before);
            // Must stop the test here, since back() on an empty vector is undefined.
            ASSERT_FALSE(view->cursor.empty());
            EXPECT_EQ(view->cursor.back(), row.cursor_after_undo) << "after the text put back";
            view->undo_manager->redo();
            EXPECT_EQ(text(), after);
        }
        // Two rounds of one undo and one redo give 4 calls; the row's own change adds none.
        EXPECT_EQ(view->did_change, 4);
        EXPECT_FALSE(view->registration_during_change);
        EXPECT_TRUE(view->undo_manager->isUndoRegistrationEnabled());
        // The last step was a redo, so there is something to undo and nothing left to redo.
        EXPECT_TRUE(view->undo_manager->canUndo());
        EXPECT_FALSE(view->undo_manager->canRedo());
    }
}

// The checked state lives in the attachment object and not in the characters, so the text compares
// equal in both states and the test has to ask the box itself.
TEST_F(KLPUndoHelperTest, CheckboxToggleFlipsBackOnUndoAndAgainOnRedo) {
    struct Layout : plat::TextStorageLayoutManager {
        std::vector<Range> redrawn;
        void processEditingForTextStorage(plat::TextStorage&, unsigned mask, Range, plat::Index delta,
                                          Range invalidated) override {
            // Keeps just edits that change attributes and no length, which is how a toggle asks
            // for a redraw; other edits would spoil the exact list compared below.
            if (mask == plat::TextStorageEditedAttributes && delta == 0)
                redrawn.push_back(invalidated);
        }
    };
    auto box = std::make_shared<KLPCheckboxTextAttachment>();
    plat::MutableAttributedString line(AttributedString::attributedStringWithAttachment(box, list_line()));
    // The first paragraph is attachment, tab, "task" and newline, 1 + 1 + 4 + 1 = 7 characters,
    // which is the {0, 7} expected to be redrawn. "next" follows to show that the redraw stops at
    // the paragraph's end.
    line.appendAttributedString(AttributedString(QStringLiteral("\ttask\nnext"), list_line()));
    use(line);
    auto layout = std::make_shared<Layout>();
    storage->addLayoutManager(layout);

    // Registered before the toggle, like the other records; a replay flips the box again, so the
    // same action serves for undo and redo.
    KLPUndoHelper::util_undo(*view, QStringLiteral("Check"), KLPUndoHelper::ActionCheckboxToggle,
                             std::nullopt, {0, 1});
    KLPUndoHelper::toggle_check_box(*view, {0, 3});
    EXPECT_TRUE(box->check_status());
    EXPECT_EQ(layout->redrawn, (std::vector<Range>{{0, 7}})) << "the checkbox's paragraph";
    const AttributedString checked = text();

    for (int round = 0; round < 2; ++round) {
        view->undo_manager->undo();
        EXPECT_FALSE(box->check_status());
        EXPECT_EQ(text(), checked) << "the same characters and attachment";
        view->undo_manager->redo();
        EXPECT_TRUE(box->check_status());
    }

    // Index 1 is the tab and 100 lies past the 11 characters of the text. The box is checked at
    // this point, so a wrong toggle would show as unchecked.
    KLPUndoHelper::toggle_check_box(*view, {1, 0});
    KLPUndoHelper::toggle_check_box(*view, {100, 0});
    EXPECT_TRUE(box->check_status()) << "anything but a checkbox is left alone";
}

TEST_F(KLPUndoHelperTest, RecordsKeepTheirNameAndRangeCapped) {
    // "Hello world" has 11 characters, so a range of 50 from location 6 is cut to {6, 5}, the word
    // "world" that the next line makes bold.
    KLPUndoHelper::util_undo(*view, QStringLiteral("Bold"), KLPActionType::bold, std::nullopt, {6, 50});
    storage->addAttributes(bold, {6, 5});
    EXPECT_EQ(view->undo_manager->undoActionName(), "Bold");
    view->undo_manager->undo();
    // The name moves to the redo side with the record, and back again on redo.
    EXPECT_EQ(view->undo_manager->redoActionName(), "Bold");
    // Index 8 is the "r" of "world", inside the capped range.
    EXPECT_EQ(storage->attributesAtIndex(8), body);
    view->undo_manager->redo();
    EXPECT_EQ(view->undo_manager->undoActionName(), "Bold");
    EXPECT_EQ(storage->attributesAtIndex(8), bold);

    use(AttributedString(QStringLiteral("abc"), body));
    KLPUndoHelper::util_undo(*view, QString(), KLPActionType::bold, std::nullopt, {0, 1});
    EXPECT_TRUE(view->undo_manager->canUndo());
    EXPECT_EQ(view->undo_manager->undoActionName(), "") << "an empty name sets no action name";

    // The plain headless view does not get the override that returns a manager, so the helper must
    // cope with having none.
    auto headless = std::make_shared<KLPMarkdownDummyTextView>();
    headless->setStorage(storage);
    KLPUndoHelper::util_undo(*headless, QStringLiteral("Bold"), KLPActionType::bold, std::nullopt, {0, 1});
    EXPECT_EQ(storage->string(), "abc") << "a view without undo manager registers nothing";
    // This one has a manager, but setText_view() is never called on it, which is the step use()
    // normally does.
    auto unbound = std::make_shared<UndoTextView>();
    unbound->setStorage(storage);
    KLPUndoHelper::util_undo(*unbound, QStringLiteral("Bold"), KLPActionType::bold, std::nullopt, {0, 1});
    EXPECT_FALSE(unbound->undo_manager->canUndo()) << "nor one whose undo manager is not bound to it";
}

TEST_F(KLPUndoHelperTest, ReplayCleansUpFirstAndReappliesAChangedTheme) {
    std::vector<QString> calls;
    // Replaces both services with recorders: the first is called with the range to clean, the
    // second to apply the theme again. The string is read at the moment of the call, which shows
    // whether cleaning came before the text was put back. The lambdas refer to the local list, so
    // they must not outlive this test; TearDown replaces them.
    KLPUndoHelper::set_replay_services({
        [&](KLPTextViewProtocol&, Range r) {
            calls.push_back(
                QStringLiteral("clean %1 %2 %3").arg(r.location).arg(r.length).arg(storage->string()));
        },
        [&](KLPTextViewProtocol&) { calls.push_back(QStringLiteral("theme")); },
    });
    EXPECT_EQ(KLPUndoHelper::theme_guid(*view), "") << "no configuration";
    const auto controller = std::make_shared<KLPWindowlessContentController>();
    const auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
    controller->setOrvane_configuration(configuration);
    view->setContent_controller(controller);
    const QString classic = KLPUndoHelper::theme_guid(*view);
    EXPECT_TRUE(classic.startsWith(QStringLiteral("Classic#"))) << classic.toStdString();

    const AttributedString added(QStringLiteral("HELLO"), body);
    // The record is made while the Classic theme is in force, and the theme changes before it is
    // replayed.
    KLPUndoHelper::util_undo(*view, QStringLiteral("Uppercase"), KLPActionType::uppercase, added, {0, 5});
    storage->replaceCharactersInRange({0, 5}, added);

    auto other = KLPThemeObject::default_theme();
    other->setTheme_guid(QStringLiteral("Other"));
    configuration->update_theme(other);
    view->undo_manager->undo();
    view->undo_manager->redo();
    view->undo_manager->undo();
    // The first undo cleans while the storage still reads "HELLO world", then applies the theme
    // because the record predates the change. The redo record was made during that undo, under the
    // new theme, so the redo and the second undo clean without applying it.
    EXPECT_EQ(calls, (std::vector<QString>{"clean 0 5 HELLO world", "theme", "clean 0 5 Hello world",
                                           "clean 0 5 HELLO world"}))
        << "records made after the change carry the new look";
}

TEST_F(KLPUndoHelperTest, RecordOfAViewThatIsGoneReplaysNothing) {
    KLPUndoHelper::util_undo(*view, QStringLiteral("Bold"), KLPActionType::bold, std::nullopt, {0, 5});
    storage->addAttributes(bold, {0, 5});
    // The view holds the manager, so a reference is kept here to let the manager and its record
    // outlive the view.
    const std::shared_ptr<KLPUndoManager> undo_manager = view->undo_manager;
    view.reset();
    undo_manager->undo();
    // Still bold: the storage is held by the fixture, so an undo that had replayed would be
    // visible in it.
    EXPECT_EQ(storage->attributesAtIndex(0), bold);
}

TEST_F(KLPUndoHelperTest, UndoManagerTellsTheViewEvenWhenAReplayFails) {
    LogCapture log;
    // A standard exception is caught by the manager and logged as an error; the int thrown further
    // down is not one and reaches the caller. In both cases the view is told and registration is
    // switched on again, without which later commands would go unrecorded.
    view->undo_manager->registerUndoWithTarget(nullptr, [] { throw std::runtime_error("broken record"); });
    view->undo_manager->undo();
    EXPECT_EQ(view->did_change, 1);
    EXPECT_TRUE(view->undo_manager->isUndoRegistrationEnabled());
    EXPECT_TRUE(log.contains(QStringLiteral("broken record undox"), KLPLogFlagError));

    view->undo_manager->registerUndoWithTarget(nullptr, [] { throw 42; });
    EXPECT_THROW(view->undo_manager->undo(), int) << "anything else is passed on";
    EXPECT_EQ(view->did_change, 2) << "after the view was told";
    EXPECT_TRUE(view->undo_manager->isUndoRegistrationEnabled());

    // What the view's processing would register is not recorded.
    view->undo_manager->removeAllActions();
    // Registers an action from inside the did-change callback, as an editor's own processing
    // might. If registration were on at that time, the action would leave something to undo or
    // redo.
    struct Registering : UndoTextView {
        void klp_didChangeText() override {
            undo_manager->registerUndoWithTarget(nullptr, [] {});
        }
    };
    auto registering = std::make_shared<Registering>();
    registering->undo_manager->setText_view(registering);
    // An empty action gives undo() something to run and registers no inverse, so both stacks must
    // end empty.
    registering->undo_manager->registerUndoWithTarget(nullptr, [] {});
    registering->undo_manager->undo();
    EXPECT_FALSE(registering->undo_manager->canUndo());
    EXPECT_FALSE(registering->undo_manager->canRedo());
}

// The whole road of a formatting command: the list command registers its
// record with the undo helper, and one undo through the view's undo manager
// gives back the text exactly; redo makes the list again.
TEST_F(KLPUndoHelperTest, ACommandsRecordUndoesThroughTheViewsUndoManager) {
    use(AttributedString(QStringLiteral("one\ntwo"), body));
    // Cleaning uses the real paragraph helper here, and the theme service is left null.
    KLPUndoHelper::set_replay_services(
        {[](KLPTextViewProtocol& v, Range r) { KLPParagraphHelper::util_clean_range(v, r); }, nullptr});
    const AttributedString before = text();
    // The command works on the selection, so the whole text is selected first.
    view->klp_set_selected_range({0, storage->length()});
    KLPListHelper::util_create_list(*view, KLPActionType::ordered_list);
    const AttributedString listed = text();
    ASSERT_NE(listed.string(), before.string()) << "the command made a list";
    ASSERT_TRUE(view->undo_manager->canUndo());

    view->undo_manager->undo();
    // The characters are compared before the attributes, so a failure tells which of the two was
    // not restored.
    EXPECT_EQ(text().string(), before.string());
    EXPECT_TRUE(text().isEqualToAttributedString(before));
    view->undo_manager->redo();
    EXPECT_EQ(text().string(), listed.string());
}
