/*
 * Drives a document controller through an off-screen document and checks what each edit leaves
 * behind: the lists, the package files, the preference and the document's change count. An edit
 * reaches that count through the main queue, so the tests pump the queue before they read a total,
 * and the expected totals add up over a whole test. Where an editor matters, a double stands in
 * for it and writes the calls it receives to a log, whose order is compared as well. Tags and
 * headings find their place from attributes in the text, so those tests assign a marked text
 * before they add anything.
 */
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "tests/Orvane/Support/ModelObjects.h"

#include "EditorDouble.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using Controller = KLPBaseDocumentController;

// A document off screen and its controller, with the change count starting
// at 0.
struct Note {
    // Declared before the controller because members are initialised in this order and the
    // reference is taken from the document. Holding the document here also keeps the reference
    // valid for the life of the note.
    std::shared_ptr<KLPDocument> document = KLPDocument::create();
    Controller& controller = *document->document_controller();

    // Runs what waits on the main queue before reading, so marks made on another thread are
    // included. Tests that must see the count without that step read changeCount() directly.
    long changes() {
        plat::MainQueue::shared().pump();
        return document->changeCount();
    }
    // A text whose characters carry the dictionary forms of model objects
    // under `key`, each over its range.
    void set_text(const QString& text, const QString& key,
                  const QList<QPair<std::shared_ptr<KLPObject>, plat::Range>>& marks) {
        auto storage = std::make_shared<plat::TextStorage>(text);
        for (const auto& [object, range] : marks)
            storage->addAttribute(key, object->okey_value(), range);
        // Assigning a text counts no change of its own: in TagsStayInTextOrder three adds after
        // this call give exactly 6.
        controller.doc_assign_text_storage(storage);
    }
};

// Keeps the list's order, so comparing the result checks positions as well as membership.
QStringList names(const KLPTagObjectList& tags) {
    QStringList out;
    for (const auto& t : tags)
        out << t->name();
    return out;
}

QStringList names(const KLPOutlineObjectList& headings) {
    QStringList out;
    for (const auto& h : headings)
        out << h->name();
    return out;
}

// Each row pairs a mark with the one package file it makes stale. The published name has no file
// of its own and drops the info file.
TEST(KLPBaseDocumentControllerTest, EachDirtyMarkDropsItsFileAndCountsOneChangeOnTheMainThread) {
    struct Row {
        const char* name;
        std::function<void(Controller&)> mark;
        QString file;
    } rows[] = {
        {"content", &Controller::doc_updated_content, KLPNotePackage::ContentName},
        {"tags", &Controller::doc_updated_tags, KLPNotePackage::TagsName},
        {"outline", &Controller::doc_updated_outline, KLPNotePackage::OutlineName},
        {"info", &Controller::doc_updated_info, KLPNotePackage::InfoName},
        {"preference", &Controller::doc_updated_preference, KLPNotePackage::PreferenceName},
        {"published name", [](Controller& c) { c.doc_save_publish_web_name("page.html"); },
         KLPNotePackage::InfoName},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Note note;
        plat::Error error;
        // Building the folder form first fills the controller's wrapper. Without it there would be
        // no file to drop, and the later check that the file is gone would prove nothing.
        ASSERT_TRUE(note.controller.doc_fileWrapperOfType("folder", &error))
            << error.description.toStdString();
        ASSERT_TRUE(note.controller.doc_wrapper()->file_wrappers().contains(r.file));

        std::thread elsewhere([&] { r.mark(note.controller); });
        // Joined before the count is read, so the 0 below means that the mark was deferred, not
        // that the thread was still running.
        elsewhere.join();
        EXPECT_EQ(note.document->changeCount(), 0) << "nothing happens off the main thread";
        // The pump inside changes() runs the deferred work on this thread: 0 becomes 1 and the
        // stale file goes.
        EXPECT_EQ(note.changes(), 1);
        EXPECT_FALSE(note.controller.doc_wrapper()->file_wrappers().contains(r.file));
        // The folder form holds five files, so dropping one leaves 4. A mark that dropped a second
        // file would fail here.
        EXPECT_EQ(note.controller.doc_wrapper()->file_wrappers().size(), 4);

        r.mark(note.controller); // on the main thread: at once
        // Read without a pump, so the second mark must have counted directly: 1 + 1 = 2. It counts
        // although its file was already gone.
        EXPECT_EQ(note.document->changeCount(), 2);
    }
    // The rows check just the file and the count, so a separate note shows that the name itself is
    // stored and can be read back.
    Note published;
    published.controller.doc_save_publish_web_name("page.html");
    EXPECT_EQ(published.controller.doc_publish_web_name(), "page.html");
}

TEST(KLPBaseDocumentControllerTest, ThePreferenceMarkTellsTheViewsAndTheDelegateBeforeCounting) {
    Note note;
    editor_double::Editor editor;
    // The editor lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete a local variable.
    auto main = std::shared_ptr<editor_double::Editor>(&editor, [](auto*) {});
    note.controller.doc_assign_main_controller(main);
    note.controller.setDoc_editing_delegatex(editor.delegate);
    note.controller.doc_updated_preference();
    // The main controller and the delegate write to the same log, so comparing the whole list
    // fixes the order across both: the refreshes come first, the delegate's event last. The event
    // reports red although no colour was set here.
    EXPECT_EQ(*editor.log,
              (QStringList{"outline_refresh_data", "tag_refresh_data", "updated_doc_theme_preference",
                           "updated_doc_color_preference", "doc_updated_preference_event red"}));
    EXPECT_EQ(note.changes(), 1);

    // Invalidating marks content, tags and preference.
    editor.log->clear();
    note.controller.doc_invalidate_document();
    // The earlier mark counted 1 and the invalidation adds one for each of its three marks: 1 + 3
    // = 4.
    EXPECT_EQ(note.changes(), 4);
    // The log was cleared just before, so this shows that one invalidation sends the preference
    // event once.
    EXPECT_EQ(editor.log->count("doc_updated_preference_event red"), 1);
}

// The list follows the text: a tag is inserted before the next listed tag
// the text holds after it.
TEST(KLPBaseDocumentControllerTest, TagsStayInTextOrder) {
    Note note;
    const auto a = make_tag("#a"), b = make_tag("#b"), c = make_tag("#c");
    note.set_text("#a #b #c", KLPAttributeKey::custom_tag, {{a, {0, 2}}, {b, {3, 2}}, {c, {6, 2}}});
    note.controller.doc_added_tag(b, {3, 2});
    // Added after #b but standing before it in the text. The search onward from {0, 2} meets #b at
    // 3, which is listed at index 0, so #a is inserted there.
    note.controller.doc_added_tag(a, {0, 2});
    EXPECT_EQ(names(note.controller.doc_tags()), (QStringList{"#a", "#b"}));
    note.controller.doc_added_tag(c, {6, 2}); // nothing after it: at the end
    EXPECT_EQ(names(note.controller.doc_tags()), (QStringList{"#a", "#b", "#c"}));
    EXPECT_EQ(note.changes(), 6) << "tags and content for each";

    // A neighbour that is not listed puts the new tag at the end too.
    Note other;
    other.set_text("#a #b", KLPAttributeKey::custom_tag, {{a, {0, 2}}, {b, {3, 2}}});
    // This text is five characters long and holds no #c, so the range lies beyond its end. The tag
    // is still listed, at the end.
    other.controller.doc_added_tag(c, {6, 2});
    // The next tag in the text is #b, which is not in the list and so gives no position. The new
    // tag goes after #c, although #c is not in the text at all.
    other.controller.doc_added_tag(a, {0, 2});
    EXPECT_EQ(names(other.controller.doc_tags()), (QStringList{"#c", "#a"}));
    // The lookup goes by identity, not by name, and returns the listed object itself, or null for
    // an unknown id.
    EXPECT_EQ(other.controller.doc_find_tag(a->ouuid()), a);
    EXPECT_EQ(other.controller.doc_find_tag("nope"), nullptr);
}

TEST(KLPBaseDocumentControllerTest, UniqueTagsCountEveryNameInLowerCaseOnItsFirstTag) {
    Note note;
    const auto first = make_tag("#Work"), second = make_tag("#Work"), third = make_tag("#work");
    const auto alpha = make_tag("#alpha");
    // Three of the four tags share the lower-case name #work, with #alpha between them, so the
    // grouping can't rely on equal names being neighbours.
    note.controller.doc_assign_tags({first, second, alpha, third});
    const KLPTagObjectList unique = note.controller.doc_unique_tags();
    ASSERT_EQ(unique.size(), 2);
    // The sort compares the names as written, where capital letters come before small ones.
    // Comparing in lower case would put #alpha first.
    EXPECT_EQ(unique[0], first) << "sorted by name: '#W' before '#a'";
    EXPECT_EQ(unique[1], alpha);
    // The total for the group, 1 + 1 + 1 = 3, is written to its first tag, while the later ones
    // stay at 1. A reader of counts has to take them from the unique list.
    EXPECT_EQ(first->count(), 3);
    EXPECT_EQ(second->count(), 1);
    EXPECT_EQ(third->count(), 1);
    EXPECT_EQ(alpha->count(), 1);
    EXPECT_EQ(note.controller.doc_tags_for_name("#WORK").size(), 3);

    // The list is kept until the tags change.
    note.controller.doc_tags()[3]->setName("#alpha");
    EXPECT_EQ(note.controller.doc_unique_tags().size(), 2);
    EXPECT_EQ(first->count(), 3);
    note.controller.doc_refresh_tag_data();
    EXPECT_EQ(first->count(), 2);
    EXPECT_EQ(alpha->count(), 2);
}

TEST(KLPBaseDocumentControllerTest, AnUpdatedTagCountsOnlyWhenItsNameChanged) {
    Note note;
    const auto tag = make_tag("#old");
    note.controller.doc_assign_tags({tag});

    // A clone is a different object with the same identity, so the update finds the listed tag by
    // its id and can then compare the two names.
    auto same = std::dynamic_pointer_cast<KLPTagObject>(tag->oClone());
    note.controller.doc_updated_tag(same, {0, 4});
    EXPECT_EQ(note.changes(), 0);
    EXPECT_EQ(note.controller.doc_tags()[0], tag) << "kept, not replaced";

    auto renamed = std::dynamic_pointer_cast<KLPTagObject>(tag->oClone());
    renamed->setName("#new");
    // Same identity but another name, so the clone takes the old tag's place in the list.
    note.controller.doc_updated_tag(renamed, {0, 4});
    EXPECT_EQ(note.changes(), 1) << "tags only, not the content";
    EXPECT_EQ(note.controller.doc_tags()[0], renamed);

    // An identity the list doesn't hold turns the update into an add, which marks tags and
    // content: 1 + 2 = 3.
    note.controller.doc_updated_tag(make_tag("#unlisted"), {0, 4});
    EXPECT_EQ(note.changes(), 3) << "added: tags and content";
    EXPECT_EQ(names(note.controller.doc_tags()), (QStringList{"#new", "#unlisted"}));

    note.controller.doc_removed_tags({});
    EXPECT_EQ(note.changes(), 4) << "an empty removal still marks once";
    // Assigning a list counts nothing. The total stays at 4 here, and the removal and the clearing
    // below bring it to 6.
    note.controller.doc_assign_tags({renamed, renamed, make_tag("#x")});
    // The same tag is listed twice, and one call removes both entries while still counting a
    // single change.
    note.controller.doc_removed_tag(renamed);
    EXPECT_EQ(names(note.controller.doc_tags()), QStringList{"#x"}) << "every tag of that identity";
    note.controller.doc_cleared_tags();
    EXPECT_TRUE(note.controller.doc_tags().isEmpty());
    EXPECT_TRUE(note.controller.doc_unique_tags().isEmpty());
    EXPECT_EQ(note.changes(), 6);
}

TEST(KLPBaseDocumentControllerTest, HeadingsFollowTheTextAndAreReplacedEvenWithTheSameName) {
    Note note;
    editor_double::Editor editor;
    auto main = std::shared_ptr<editor_double::Editor>(&editor, [](auto*) {});
    note.controller.doc_assign_main_controller(main);
    const auto one = make_heading("One"), two = make_heading("Two");
    note.set_text("One\nTwo", KLPAttributeKey::custom_heading, {{one, {0, 3}}, {two, {4, 3}}});

    // The later heading goes in first, so the next add has to insert before it and not append.
    note.controller.doc_added_heading(two, {4, 3});
    // Given only part of its own run: the value found next is the heading's
    // own, so the search goes on after it.
    note.controller.doc_added_heading(one, {0, 1});
    // Held through the rest of the test: updating, removing and clearing change this root's
    // children in place, so the same pointer keeps showing the current outline.
    const auto root = note.controller.doc_root_outline_obj();
    EXPECT_EQ(names(root->childrens()), (QStringList{"One", "Two"}));
    // Adding a heading marks two files, as adding a tag does: 2 + 2 = 4.
    EXPECT_EQ(note.changes(), 4);

    auto same = std::dynamic_pointer_cast<KLPOutlineObject>(one->oClone());
    // Unlike a tag, a heading is replaced by its clone even when the name is equal.
    note.controller.doc_updated_heading(same, {0, 3});
    EXPECT_EQ(root->childrens()[0], same);
    EXPECT_EQ(note.changes(), 5) << "the outline only";

    // Character 5 lies inside "Two", which covers 4 to 6, so that heading is selected in the
    // outline. Scrolling counts no change: the total goes from 5 to 7 through the removal and the
    // clearing alone.
    note.controller.doc_text_scroll_visible_text_range({5, 1});
    note.controller.doc_removed_headings({two});
    EXPECT_EQ(names(root->childrens()), QStringList{"One"});
    note.controller.doc_cleared_headings();
    EXPECT_TRUE(root->childrens().isEmpty());
    // Single edits reach the editor as calls of their own, the removal with the number of
    // headings, while clearing asks for a full refresh.
    EXPECT_EQ(*editor.log, (QStringList{"outline_add_heading Two", "outline_add_heading One",
                                        "outline_update_heading One", "outline_select_heading Two",
                                        "outline_remove_headings 1", "outline_refresh_data"}));
    EXPECT_EQ(note.changes(), 7);
}

TEST(KLPBaseDocumentControllerTest, RebuildingFromTheTextJoinsRunsOfOneHeadingAndTrimsTags) {
    Note note;
    // The stored names differ from the text on purpose, so the checks below show that a rebuild
    // takes the name from the characters and only the identity from the attribute.
    const auto heading = make_heading("stale"), blank = make_heading("blank");
    const auto tag = make_tag("#stale");
    auto text = std::make_shared<plat::TextStorage>("My Heading\n#Work \n   \nend");
    text->addAttribute(KLPAttributeKey::custom_heading, heading->okey_value(), {0, 10});
    // Cuts the heading into the runs 0 to 2, 3 to 6 and 7 to 9, which carry the same heading and
    // must give one entry.
    text->addAttribute("bold", 1, {3, 4}); // emphasis splits the heading's run in three
    // Six characters, "#Work" and the space after it, so the name has to be trimmed.
    text->addAttribute(KLPAttributeKey::custom_tag, tag->okey_value(), {11, 6});
    // Covers the three spaces of the third line and nothing else, so no name is left after
    // trimming and no heading is listed.
    text->addAttribute(KLPAttributeKey::custom_heading, blank->okey_value(), {18, 3});
    note.controller.doc_assign_tags({make_tag("#gone")});

    // The text is passed in and never assigned to the note, so the rebuild must read its argument.
    // The lists are replaced, not merged: #gone is in the list before and not after.
    note.controller.rebuild_datasets(text);
    const auto children = note.controller.doc_root_outline_obj()->childrens();
    ASSERT_EQ(children.size(), 1) << "one entry for the split heading, none for the blank one";
    EXPECT_EQ(children[0]->name(), "My Heading");
    EXPECT_EQ(children[0]->ouuid(), heading->ouuid());
    ASSERT_EQ(note.controller.doc_tags().size(), 1);
    EXPECT_EQ(note.controller.doc_tags()[0]->name(), "#Work") << "trimmed, case kept";
    EXPECT_EQ(note.controller.doc_tags()[0]->ouuid(), tag->ouuid());
    EXPECT_EQ(note.controller.doc_unique_tags().size(), 1);
    EXPECT_EQ(note.changes(), 2);
}

TEST(KLPBaseDocumentControllerTest, AColourFromTheMenuCountsAChangeAndAColourFromSyncDoesNot) {
    Note note;
    editor_double::Editor editor;
    auto main = std::shared_ptr<editor_double::Editor>(&editor, [](auto*) {});
    note.controller.doc_assign_main_controller(main);
    note.controller.setDoc_editing_delegatex(editor.delegate);
    const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
    // The result is dereferenced directly, so the shared colour list must contain both codes used
    // here.
    const auto blue =
        *std::find_if(colors.begin(), colors.end(), [](auto& c) { return c->code() == "blue"; });
    const auto green =
        *std::find_if(colors.begin(), colors.end(), [](auto& c) { return c->code() == "green"; });

    plat::MenuItem item("Blue", "doc_preference_color:");
    item.setRepresentedObject(blue);
    // The choice travels as the item's represented object. It sets the code and the colour, counts
    // a change and tells the delegate.
    note.controller.doc_preference_color(&item);
    EXPECT_EQ(note.controller.doc_color_code(), "blue");
    EXPECT_EQ(note.controller.document_color_preference(), blue->color());
    EXPECT_EQ(note.changes(), 1);
    EXPECT_TRUE(editor.log->contains("doc_updated_preference_color_event blue"));

    plat::MenuItem green_item("Green", "doc_preference_color:");
    green_item.setRepresentedObject(green);
    // Validation also sets the item's check mark, so both calls must come before the states are
    // read: On for the note's colour, Off for another.
    EXPECT_TRUE(note.controller.validateUserInterfaceItem(item));
    EXPECT_TRUE(note.controller.validateUserInterfaceItem(green_item));
    EXPECT_EQ(item.state(), plat::ControlStateValue::On);
    EXPECT_EQ(green_item.state(), plat::ControlStateValue::Off);

    editor.log->clear();
    note.controller.doc_sync_preference_color(green);
    EXPECT_EQ(note.controller.doc_color_code(), "green");
    // The views are told of a synced colour, but the delegate's colour event is missing from the
    // log, and the count stays at 1.
    EXPECT_EQ(*editor.log, (QStringList{"updated_doc_theme_preference", "updated_doc_color_preference"}));
    EXPECT_EQ(note.changes(), 1) << "sync changes no count";

    plat::MenuItem plain("Other", "doc_preference_color:");
    // Neither an item without a represented object nor a null sender carries a colour, so both
    // leave the note as it was.
    note.controller.doc_preference_color(&plain);
    note.controller.doc_preference_color(nullptr);
    EXPECT_EQ(note.controller.doc_color_code(), "green");
    EXPECT_EQ(note.changes(), 1);
}

// The editor gets an engine configuration of its own at every reload, in
// the note's theme; a theme from the menu reaches the preference and that
// configuration and counts a change.
TEST(KLPBaseDocumentControllerTest, TheEditorsConfigurationFollowsTheNotesTheme) {
    Note note;
    auto editor = std::make_shared<editor_double::Editor>();
    note.controller.doc_load_main_controller(editor);
    const auto first = note.controller.orvane_configuration();
    ASSERT_TRUE(first);
    EXPECT_EQ(editor->content->orvane_configuration(), first);
    EXPECT_EQ(first->text_view(), editor->content->view);
    // The reload has to hand the new configuration to the editor as well; otherwise the editor
    // would go on using the one the note has let go of.
    note.controller.doc_reload_data();
    EXPECT_NE(note.controller.orvane_configuration(), first) << "a new one at every reload";
    EXPECT_EQ(editor->content->orvane_configuration(), note.controller.orvane_configuration());

    auto theme = std::make_shared<KLPThemeObject>();
    theme->setTheme_guid("Dusk");
    plat::MenuItem item("Dusk", "doc_preference_theme:");
    item.setRepresentedObject(std::shared_ptr<KLPThemeObjectProtocol>(theme));
    // Loading the editor and reloading have counted nothing, so the 1 at the end of this part
    // belongs to the theme.
    EXPECT_EQ(note.changes(), 0);
    // Sent by command name and not as a direct call, which also checks that the note answers to
    // that name.
    EXPECT_TRUE(note.controller.tryToPerform("doc_preference_theme:", &item)) << "a menu command of the note";
    EXPECT_EQ(note.controller.doc_preference()->theme_guid(), "Dusk");
    EXPECT_EQ(note.controller.document_theme_preference(), theme);
    // No reload happens in between, so the theme must reach the configuration the editor already
    // holds.
    EXPECT_EQ(editor->content->orvane_configuration()->engine_theme(), theme);
    EXPECT_EQ(note.changes(), 1);

    plat::MenuItem plain("Other", "doc_preference_theme:");
    note.controller.doc_preference_theme(&plain);
    EXPECT_EQ(note.controller.doc_preference()->theme_guid(), "Dusk");
    EXPECT_EQ(note.changes(), 1) << "a sender without a theme changes nothing";
}

TEST(KLPBaseDocumentControllerTest, EveryLastEditHasANewIdAndCountsAChange) {
    Note note;
    EXPECT_FALSE(note.controller.document_last_edit());
    const QString before = note.controller.doc_preference()->last_edited_guid();
    note.controller.document_update_last_edit();
    const QString first = note.controller.doc_preference()->last_edited_guid();
    note.controller.document_update_last_edit();
    // Compared with the id a new note starts with, then with the first edit's id, so that two
    // edits in a row can be told apart.
    EXPECT_NE(first, before);
    EXPECT_NE(note.controller.doc_preference()->last_edited_guid(), first);
    EXPECT_TRUE(note.controller.document_last_edit());
    EXPECT_EQ(note.changes(), 2);
}

} // namespace
