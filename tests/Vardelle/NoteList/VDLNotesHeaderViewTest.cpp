// The header's search field: it opens and closes with animations that
// start from what is on screen, Escape closes it, Return does nothing, and
// the title menu reports the count and the order.
#include "Vardelle/NoteList/VDLNotesHeaderView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/Layer.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

namespace {

// Records the header's callbacks in order as short strings, so a test can compare a whole sequence
// at once. The count and sort-enabled queries leave no entry; the count comes from a field that
// the test sets.
class Listener : public VDLNotesHeaderViewProtocol {
public:
    QStringList calls;
    int count = 0;
    void header_search_opened(VDLNotesHeaderView&) override { calls << QStringLiteral("opened"); }
    void header_search_changed(VDLNotesHeaderView&, const QString& text) override {
        calls << QStringLiteral("changed ") + text;
    }
    void header_search_closed(VDLNotesHeaderView&) override { calls << QStringLiteral("closed"); }
    void header_new_note(VDLNotesHeaderView&) override { calls << QStringLiteral("new"); }
    int header_note_count(VDLNotesHeaderView&) override { return count; }
    bool header_sort_enabled(VDLNotesHeaderView&) override { return true; }
    void header_sort_changed(VDLNotesHeaderView&) override { calls << QStringLiteral("sort"); }
};

class HeaderTest : public ::testing::Test {
protected:
    // Removes the stored sort order first, since it lives in the shared user defaults and a choice
    // made in one test would otherwise carry over into the next.
    void SetUp() override {
        (void)plat::UserDefaults::standard().remove(QStringLiteral("LarkspanNotesSort"));
        header->delegate = listener;
        window->setContentView(header);
        window->makeKeyWindow();
        // Layout is done here because the click test aims at fixed window coordinates and needs
        // the buttons in place.
        window->layoutIfNeeded();
    }
    void TearDown() override { window->close(); }
    // Moves the manual clock and then pumps the main queue, so that work which fell due in the
    // skipped time runs before the next check. No real time passes.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
    }
    // Gives -1 when the pill has no opacity animation, a value that cannot be taken for a real
    // duration.
    double duration_of_pill_fade() const {
        auto animation = header->pill_layer->animationForKey(QStringLiteral("opacity"));
        return animation ? animation->duration() : -1;
    }

    // Declared before the header and the window, so the manual clock is in place while they are
    // built and, as members are destroyed in reverse order, still there when they go.
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<VDLNotesHeaderView> header = std::make_shared<VDLNotesHeaderView>();
    // The click positions are computed from this width of 380, and half the height of 52 gives
    // their y of 26.
    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 380, 52});
};

TEST_F(HeaderTest, TogglingDuringTheOpeningClosesFromWhatIsOnScreen) {
    header->toggle_search();
    EXPECT_FALSE(header->search_container->isHidden());
    EXPECT_TRUE(header->is_search_editing());
    EXPECT_NEAR(duration_of_pill_fade(), 0.4, 1e-9);
    advance(0.1);
    // A quarter of the way into the 0.4 second fade the presentation layer holds an opacity in
    // between. The two asserts make sure that the next toggle really interrupts a running
    // animation.
    const double shown = header->pill_layer->presentation().opacity;
    ASSERT_GT(shown, 0.0);
    ASSERT_LT(shown, 1.0);

    header->toggle_search(); // the find command again: closes
    // The closing fade lasts in proportion to the opacity it starts from: at 0.5 it would take 0.2
    // seconds. The floor of 0.1 keeps it from getting shorter than 0.04 seconds.
    EXPECT_NEAR(duration_of_pill_fade(), 0.4 * std::max(shown, 0.1), 1e-6);
    EXPECT_EQ(listener->calls, (QStringList{QStringLiteral("opened"), QStringLiteral("closed")}))
        << "the close is told at once";
    EXPECT_FALSE(header->search_container->isHidden()) << "open while the closing runs";
    // The focus leaves the field when the close begins, although the container is hidden only when
    // it ends.
    EXPECT_NE(window->firstResponder(), header->search_field.get());
    // Half a second is longer than the longest close of 0.4 seconds, so the animation has ended
    // and been removed by now.
    advance(0.5);
    EXPECT_TRUE(header->search_container->isHidden());
    EXPECT_TRUE(header->pill_layer->animationKeys().isEmpty());
}

TEST_F(HeaderTest, TheButtonsReachTheHeaderAndTheList) {
    // Sends a press and a release at one point through the application, so the click takes the
    // normal event route instead of calling a button's action directly.
    const auto click = [&](plat::Point p) {
        for (auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            plat::Application::shared().sendEvent(plat::Event::mouseEvent(type, p).setWindow(window.get()));
    };
    // Counted from the right edge, x is 380 - 12 - 16 - 4 - 32 = 316. The search button below is
    // at 380 - 12 - 16 = 352, 36 further right.
    click({380 - 12 - 16 - 4 - 32, 26}); // the new-note button
    EXPECT_EQ(listener->calls, QStringList{QStringLiteral("new")});
    click({380 - 12 - 16, 26}); // the search button
    EXPECT_FALSE(header->search_container->isHidden());
    EXPECT_EQ(window->firstResponder(), header->search_field.get());
}

TEST_F(HeaderTest, EscapeClosesReturnIsSwallowedAndTheClearButtonFollowsTheText) {
    header->show_search(false);
    header->search_field->nativeTextChanged(QStringLiteral("plum"));
    EXPECT_FALSE(header->clear_button->isHidden());
    // True means that the field's command was consumed. Return leaves the search open and, as the
    // final list of calls shows, reports nothing.
    EXPECT_TRUE(header->search_field->doCommandBySelector(QStringLiteral("insertNewline:")));
    EXPECT_FALSE(header->search_container->isHidden());
    // Clearing is reported as a change to an empty text, which is the "changed " entry with
    // nothing after the space in the list below.
    header->clear_search();
    EXPECT_TRUE(header->clear_button->isHidden());
    EXPECT_EQ(window->firstResponder(), header->search_field.get()) << "the focus stays in the field";
    EXPECT_TRUE(header->search_field->doCommandBySelector(QStringLiteral("cancelOperation:")));
    // Escape starts an animated close, so the clock has to move past it before the container
    // counts as hidden.
    advance(0.5);
    EXPECT_TRUE(header->search_container->isHidden());
    EXPECT_EQ(listener->calls, (QStringList{QStringLiteral("opened"), QStringLiteral("changed plum"),
                                            QStringLiteral("changed "), QStringLiteral("closed")}));
}

TEST_F(HeaderTest, TheTitleMenuCountsNotesAndOnlyANewOrderIsReported) {
    const struct {
        int count;
        QString title;
    } counts[] = {
        {0, QStringLiteral("0 notes")}, {1, QStringLiteral("1 note")}, {12, QStringLiteral("12 notes")}};
    // The title is rebuilt from the listener's count, so the count is set before each refresh. The
    // rows cover the plural at zero, the singular at one and the plural above it.
    for (const auto& c : counts) {
        listener->count = c.count;
        header->update_title_menu();
        EXPECT_EQ(header->count_item->title(), c.title);
    }
    EXPECT_EQ(header->sort_items.front()->state(), plat::ControlStateValue::On) << "modified by default";
    // The front item stands for the order already in force, so choosing it reports nothing. The
    // second item is a real change and gives a single "sort" entry.
    header->sort_chosen(header->sort_items.front().get());
    EXPECT_TRUE(listener->calls.isEmpty()) << "the order already stored";
    header->sort_chosen(header->sort_items.at(1).get());
    EXPECT_EQ(listener->calls, QStringList{QStringLiteral("sort")});
    header->update_title_menu();
    EXPECT_EQ(header->sort_items.at(1)->state(), plat::ControlStateValue::On);
}

} // namespace
