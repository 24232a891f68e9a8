/*
 * Pins down a text view that stands in for a real one when Markdown is formatted without an
 * interface. The view reads its string and full range from the storage it shares with the test and
 * caps ranges to that text, but requests to select, type, insert or reset attributes have no
 * effect. Questions about an interface get false, null or zero. The fixture gives the view a
 * storage and typing attributes before each test, and the storage is then checked directly to show
 * that it was left alone.
 */
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using plat::Range;
using plat::ValueMap;

namespace {

class KLPMarkdownDummyTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made the way the headless Markdown pass makes it.
        storage = std::make_shared<plat::TextStorage>(QStringLiteral("12345678"), body);
        view.setStorage(storage);
        view.setTyping_attributes(body);
        view.setOriginal_typing_attributes(body);
    }

    const ValueMap body{{plat::AttributeKey::ForegroundColor, plat::color_value(plat::Color::white(0.25))}};
    const ValueMap other{{plat::AttributeKey::Kern, 2.0}};
    std::shared_ptr<plat::TextStorage> storage;
    KLPMarkdownDummyTextView view;
};

} // namespace

TEST_F(KLPMarkdownDummyTextViewTest, CapsRangesToTheText) {
    // The text has eight characters. {5, 10} starts inside and keeps the 3 that are left; {12, 4}
    // starts beyond the end and becomes the empty range at 8. NotFound is tried both as location
    // and as length, where adding it to the other number carelessly could overflow: {2, NotFound}
    // must give {2, 6}.
    struct Row {
        Range in;
        Range out;
    } rows[] = {
        {{5, 10}, {5, 3}},
        {{12, 4}, {8, 0}},
        {{3, 0}, {3, 0}},
        {{0, 8}, {0, 8}},
        {{8, 0}, {8, 0}},
        {{2, plat::NotFound}, {2, 6}},
        {{plat::NotFound, 0}, {8, 0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(view.klp_cap_range(row.in), row.out) << row.in.location << "," << row.in.length;
    EXPECT_EQ(view.klp_full_range(), Range(0, 8));
    EXPECT_EQ(view.klp_string(), "12345678");
    EXPECT_EQ(view.klp_textStorage(), storage);

    // Shortens the shared storage behind the view's back, so a length remembered from setStorage()
    // would show: {1, 5} now has one character left.
    storage->replaceCharactersInRange({0, 8}, QStringLiteral("ab"));
    EXPECT_EQ(view.klp_cap_range({1, 5}), Range(1, 1)) << "capped to the text as it is now";
}

TEST_F(KLPMarkdownDummyTextViewTest, LeavesSelectionTypingAndTextAlone) {
    view.klp_set_selected_range({2, 3});
    view.klp_select_end_of_line_before_new_line({2, 3});
    // Read after the two selection requests above, so the empty range at 0 shows that they were
    // ignored.
    for (Range r : {view.klp_selected_range(), view.klp_selected_content(), view.klp_selected_line_range()})
        EXPECT_EQ(r, Range(0, 0));

    // Set, save and reset run in this order with attributes other than the body's; had one of them
    // taken effect, the typing attributes could differ from body.
    view.klp_set_typing_attributes(other);
    view.klp_save_typing_attributes();
    view.klp_reset_typing_attributes();
    EXPECT_EQ(view.klp_typing_attributes(), body) << "still the attributes it was given";

    view.klp_insert_text(QStringLiteral("ignored"));
    view.klp_reset_attributes({0, 8});
    // Permission is granted although the view itself changes nothing: the caller is expected to
    // edit the storage.
    EXPECT_TRUE(view.klp_shouldChangeTextInRange({0, 2}, QStringLiteral("x")));
    view.klp_begin_editing();
    EXPECT_EQ(storage->editingLevel(), 0) << "no batch is opened on the storage";
    view.klp_end_editing();
    EXPECT_EQ(storage->string(), "12345678");
    EXPECT_EQ(storage->attributesAtIndex(0), body);

    // The properties themselves keep what they are given.
    view.setSaved_typing_attributes(other);
    EXPECT_EQ(view.saved_typing_attributes(), other);
    EXPECT_EQ(view.original_typing_attributes(), body);
}

TEST_F(KLPMarkdownDummyTextViewTest, AnswersNothingAboutAnInterface) {
    EXPECT_TRUE(view.klp_guid().isNull());
    EXPECT_FALSE(view.klp_dark_mode());
    EXPECT_FALSE(view.klp_attachment_color_dark_mode());
    EXPECT_FALSE(view.klp_color_preference());
    EXPECT_FALSE(view.klp_link_color_preference());
    EXPECT_FALSE(view.klp_can_attach_file());
    EXPECT_FALSE(view.klp_is_dragging() || view.klp_is_inserting_new_line() || view.klp_is_inserting_text() ||
                 view.klp_is_pasting());
    EXPECT_EQ(view.klp_textContainer(), nullptr);
    EXPECT_EQ(view.klp_layoutManager(), nullptr);
    EXPECT_EQ(view.klp_undo_manager(), nullptr);
    EXPECT_EQ(view.klp_text_view(), nullptr);
    EXPECT_EQ(view.klp_ns_text_view(), nullptr);
    EXPECT_EQ(view.klp_scroll_view(), nullptr);
    EXPECT_EQ(view.klp_top_inset(), 0);
    EXPECT_EQ(view.klp_bounds(), plat::Rect());

    // Has no storage at all, which must read as an empty text: {3, 4} is capped to {0, 0} instead
    // of reaching through a null pointer.
    KLPMarkdownDummyTextView bare;
    EXPECT_EQ(bare.klp_string(), "");
    EXPECT_EQ(bare.klp_cap_range({3, 4}), Range(0, 0));
}

TEST_F(KLPMarkdownDummyTextViewTest, HoldsItsContentControllerWeakly) {
    EXPECT_EQ(view.content_controller(), nullptr);
    auto controller = std::make_shared<RecordingContentController>();
    view.setContent_controller(controller);
    EXPECT_EQ(view.content_controller(), controller);
    // Drops the only strong reference, so the view must answer null afterwards and not keep the
    // controller alive.
    controller.reset();
    EXPECT_EQ(view.content_controller(), nullptr);
}
