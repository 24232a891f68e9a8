/*
 * Checks the controllers that take the place of a real window and document in tests and background
 * work. A role is looked up at run time with klp_role, which gives null where a controller does
 * not offer it, so callers can decline. The recording controllers log each checked call as text
 * with its arguments and keep tags and headings in a simple model. Their order follows the text
 * ranges passed in, not the order of the calls.
 */
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

namespace {

// Reduces the tags to their names, so one comparison covers order, number and spelling.
QStringList names(const KLPTagObjectList& tags) {
    QStringList n;
    for (const auto& t : tags)
        n << t->name();
    return n;
}

} // namespace

TEST(KLPWindowlessContentControllerTest, ServesOnlyTheProxyAndKeepsTheEditState) {
    const auto controller = std::make_shared<KLPWindowlessContentController>();
    KLPWindowlessContentController& c = *controller;
    // Without a window there is nothing to draw, show or ask: callers find
    // none of those roles and decline them.
    EXPECT_EQ(klp_role<KLPContentAppearanceProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentPreferenceProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentCommandsProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentRequestsProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentEventsProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentViewsProtocol>(controller), nullptr);
    EXPECT_EQ(klp_role<KLPContentPopoversProtocol>(controller), nullptr);

    c.setDuring_action(true);
    c.setText_processing(true);
    c.setIs_working_on_list_tab(true);
    c.setContent_editedMask(3);
    c.setContent_editedRange({4, 2});
    // The delta is signed, since an edit that shortens the text reports a negative one.
    c.setContent_delta(-2);
    c.setAvoid_markdown_parsing(1);
    c.setAvoid_markdown_undo(2);
    c.setCurrent_tag_suggestion_range({7, 3});
    auto t = make_tag("#x");
    auto h = make_heading("H");
    c.setCurrent_editing_tag_object(t);
    c.setCurrent_editing_heading_object(h);
    EXPECT_TRUE(c.during_action());
    EXPECT_TRUE(c.text_processing());
    EXPECT_TRUE(c.is_working_on_list_tab());
    // This flag was not set above and must stay false while its neighbours turn true, so a setter
    // that writes to the wrong flag shows up.
    EXPECT_FALSE(c.is_scrolling_to_heading());
    EXPECT_EQ(c.content_editedMask(), 3u);
    EXPECT_EQ(c.content_editedRange(), plat::Range(4, 2));
    EXPECT_EQ(c.content_delta(), -2);
    EXPECT_EQ(c.avoid_markdown_parsing(), 1);
    EXPECT_EQ(c.avoid_markdown_undo(), 2);
    EXPECT_EQ(c.current_tag_suggestion_range(), plat::Range(7, 3));
    // Pointers are compared: the controller must hand back the very object it was given, not an
    // equal copy.
    EXPECT_EQ(c.current_editing_tag_object(), t);
    EXPECT_EQ(c.current_editing_heading_object(), h);

    // The document controller is held weakly.
    auto doc = std::make_shared<RecordingDocumentController>();
    c.setDocument_controller_proxy(doc);
    EXPECT_EQ(c.document_controller_proxy(), doc);
    // Drops the last strong reference. The proxy must then read as null instead of keeping the
    // document alive.
    doc.reset();
    EXPECT_EQ(c.document_controller_proxy(), nullptr);
}

TEST(RecordingContentControllerTest, ServesViewsAndRecordsPopovers) {
    const auto controller = std::make_shared<RecordingContentController>();
    // The pointer is first turned into the base protocol that callers hold, so the role has to be
    // found from the object's real type.
    ASSERT_NE(
        klp_role<KLPContentPopoversProtocol>(std::shared_ptr<KLPContentViewControllerProtocol>(controller)),
        nullptr);
    RecordingContentController& c = *controller;
    c.update_suggestion_window(make_tag("#wo"), {3, 3});
    c.hide_suggestion_window();
    EXPECT_EQ(c.calls, (QStringList{"update_suggestion_window(#wo, {3, 3})", "hide_suggestion_window()"}));
    EXPECT_EQ(c.suggestion_range, plat::Range(3, 3));
}

TEST(RecordingDocumentControllerTest, TagsStayInTextOrderAndListOncePerName) {
    RecordingDocumentController d;
    auto home = make_tag("#home");
    auto work = make_tag("#Work");
    auto work2 = make_tag("#work");
    // The tags arrive with locations 20, 0 and 10, and must end up as 0, 10, 20.
    d.doc_added_tag(work2, {20, 5});
    d.doc_added_tag(work, {0, 5});
    d.doc_added_tag(home, {10, 5});
    EXPECT_EQ(names(d.tags), (QStringList{"#Work", "#home", "#work"}));

    const KLPTagObjectList unique = d.doc_unique_tags();
    // Names are matched without regard to case, so “#Work” and “#work” are one entry. The first in
    // the text stands for both and carries the count of 2, while work2, which is not listed, keeps
    // its own count of 1.
    ASSERT_EQ(unique.size(), 2);
    EXPECT_EQ(unique[0], work);
    EXPECT_EQ(unique[0]->count(), 2);
    EXPECT_EQ(unique[1], home);
    EXPECT_EQ(unique[1]->count(), 1);
    EXPECT_EQ(work2->count(), 1);

    EXPECT_EQ(d.doc_find_tag(home->ouuid()), home);
    EXPECT_EQ(d.doc_find_tag("NO-SUCH-UUID"), nullptr);

    // A known tag renamed replaces the stored object; an unknown one is added.
    auto renamed = make_tag("#house");
    // The shared uuid is what makes this a rename: the stored tag is found by it, as the name no
    // longer matches.
    renamed->oSetUuid(home->ouuid());
    d.doc_updated_tag(renamed, {10, 6});
    // This tag has a uuid the document does not know, so it is added, and location 30 puts it
    // last.
    d.doc_updated_tag(make_tag("#new"), {30, 4});
    EXPECT_EQ(names(d.tags), (QStringList{"#Work", "#house", "#work", "#new"}));
    d.doc_removed_tag(work);
    d.doc_cleared_tags();
    EXPECT_TRUE(d.tags.isEmpty());
    // Clearing the tags leaves the log alone: it still reaches back to the first call of the test.
    EXPECT_EQ(d.calls.first(), "doc_added_tag(#work, {20, 5})");
    EXPECT_EQ(d.calls.last(), "doc_cleared_tags()");
}

TEST(RecordingDocumentControllerTest, HeadingsAlertsAndLastEdit) {
    RecordingDocumentController d;
    auto b = make_heading("B");
    auto a = make_heading("A");
    d.doc_added_heading(b, {10, 2});
    d.doc_added_heading(a, {0, 2});
    auto a2 = make_heading("A2");
    // As with tags, the uuid decides which stored heading is replaced; a2 takes the place of a,
    // ahead of b at 10.
    a2->oSetUuid(a->ouuid());
    d.doc_updated_heading(a2, {0, 3});
    const auto children = d.root->childrens();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0], a2);
    EXPECT_EQ(children[1], b);
    d.doc_removed_headings({b});
    EXPECT_EQ(d.root->childrens().size(), 1);
    d.doc_cleared_headings();
    EXPECT_TRUE(d.root->childrens().isEmpty());

    // The preset answer is Continue, so a test that does not care about alerts is not held up by
    // one.
    EXPECT_EQ(d.doc_present_alert_modal(nullptr), KLPAlertContinueResponse);
    d.alert_response = 1001;
    EXPECT_EQ(d.doc_present_alert_modal(nullptr), 1001);

    // Read before the update, because the new guid cannot be foretold and only the change can be
    // checked.
    const QString guid = d.preference->last_edited_guid();
    d.document_update_last_edit();
    EXPECT_EQ(d.last_edit_count, 1);
    EXPECT_NE(d.preference->last_edited_guid(), guid);
    EXPECT_TRUE(d.preference->last_edited_date().has_value());
    EXPECT_EQ(d.document_color_preference(), d.preference->color());
}
