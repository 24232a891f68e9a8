/*
 * Runs the search controller against a real index and checks what its listener hears, what it
 * remembers and which queries it starts. Time and the main queue move only by hand: a test starts
 * a search, pumps the queue to let results through, and advances the clock to let typed text come
 * due. The listener's events show what was announced and in which order, while the app log shows
 * which queries ran, so a test can tell a search that was skipped from one whose results were
 * dropped.
 */
#include "Vardelle/Store/VDLSearchController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/SearchTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vardelle_test;

// The hex letters matter: the index stores zguids in lower case, so getting these back unchanged
// proves the controller restores upper case.
const QString kA = QStringLiteral("0A3B5C7D-1111-4222-8333-944455556666");
const QString kB = QStringLiteral("1B3B5C7D-1111-4222-8333-944455556666");

// Writes down what it is told, and whether it was told on the main thread.
class Listener final : public VDLSearchControllerProtocol {
public:
    QStringList events;
    bool all_on_main = true;

    void search_started() override { add(QStringLiteral("started")); }
    void search_cleared() override { add(QStringLiteral("cleared")); }
    void search_results(const std::shared_ptr<VDLSearchInfo>& info) override {
        // Text, zguids and their order go into one string, so a single comparison checks all
        // three.
        add(QStringLiteral("results ") + info->search + u' ' + info->zguids.join(u','));
    }

private:
    void add(const QString& event) {
        events << event;
        // Stays false after one call off the main thread, however many correct ones follow.
        all_on_main = all_on_main && plat::MainQueue::is_main_thread();
    }
};

class SearchControllerTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        // Empties the queue before the listener is attached, so the pumps in a test deliver only
        // that test's work.
        main().pump();
        // "general" matches both notes, "hello" only kA, and "goo" finds kB as a prefix of
        // "goodbye".
        index(kA, QStringLiteral("Hello there"), QStringLiteral("general notes"));
        index(kB, QStringLiteral("Goodbye"), QStringLiteral("general remarks"));
        controller->multi_delegate.add(listener);
    }
    // Makes the thread check part of each test here, whatever else it is about.
    void TearDown() override { EXPECT_TRUE(listener->all_on_main); }

    static plat::MainQueue& main() { return plat::MainQueue::shared(); }
    // The queries run so far.
    QStringList queries() const { return app_log().starting_with(QStringLiteral("V changed_search ")); }

    // Declaration order counts: the manual clock is in place before the controller is created and
    // outlives it.
    plat::ManualClock clock;
    plat::ScopedClock scoped_clock{clock};
    std::shared_ptr<VDLSearchController> controller = VDLSearchController::create(engine);
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(SearchControllerTest, ResultsCarryTheLowerCaseSearchAndUpperCaseZguids) {
    controller->run_search(QStringLiteral("  Hello\t"));
    EXPECT_EQ(listener->events, QStringList{"started"}) << "results arrive through the main queue";
    main().pump();
    EXPECT_EQ(listener->events, QStringList({"started", "results hello " + kA}));
    ASSERT_TRUE(controller->current_search_info);
    // The trimmed text is kept in two forms: lower case with the results, as typed in last_search
    // and the log.
    EXPECT_EQ(controller->current_search_info->search, "hello");
    EXPECT_EQ(controller->current_search_info->zguids, QStringList{kA});
    EXPECT_EQ(controller->last_search, "Hello");
    EXPECT_EQ(queries(), QStringList{"V changed_search Hello"});

    // Both notes, in the order the index gives them.
    controller->run_search(QStringLiteral("GENERAL"));
    main().pump();
    EXPECT_EQ(listener->events.last(), "results general " + kA + u',' + kB);
    EXPECT_EQ(listener->events.count("started"), 1) << "the search was already active";
}

TEST_F(SearchControllerTest, ResultsOfAReplacedOrClearedSearchAreDropped) {
    controller->run_search(QStringLiteral("hello"));
    // No pump in between, so the results for "hello" are still undelivered when "goodbye" replaces
    // it.
    controller->run_search(QStringLiteral("goodbye"));
    main().pump();
    EXPECT_EQ(listener->events, QStringList({"started", "results goodbye " + kB}));
    EXPECT_EQ(controller->current_search_info->search, "goodbye");

    listener->events.clear();
    controller->run_search(QStringLiteral("hello"));
    controller->notify_search_cleared();
    main().pump();
    EXPECT_EQ(listener->events, QStringList{"cleared"});
    EXPECT_FALSE(controller->current_search_info);
    EXPECT_FALSE(controller->last_search);
    EXPECT_FALSE(controller->searching);
}

TEST_F(SearchControllerTest, RepeatedAndEmptyTexts) {
    controller->run_search(QStringLiteral("   "));
    EXPECT_TRUE(listener->events.isEmpty()) << "clearing while idle does nothing";

    controller->run_search(QStringLiteral("hello"));
    main().pump();
    // Trims to "hello", the text just searched, so neither a query nor a second results event
    // follows.
    controller->run_search(QStringLiteral("hello \t"));
    main().pump();
    EXPECT_EQ(queries().size(), 1) << "the same search is not run twice in a row";
    EXPECT_EQ(listener->events.size(), 2);

    // Nothing is left after trimming, which counts as clearing; on the main thread the event
    // arrives without a pump.
    controller->run_search(QStringLiteral(" \t "));
    EXPECT_EQ(listener->events.last(), "cleared");
    EXPECT_FALSE(controller->searching);
}

TEST_F(SearchControllerTest, TypingIsSearchedOnceItStandsStill) {
    controller->search_field_began();
    EXPECT_EQ(listener->events, QStringList{"started"});
    for (const char* text : {"g", "go", "goo"}) {
        controller->search_field_changed(QString::fromLatin1(text));
        // Each change restarts the wait: 0.6 seconds pass in this loop, but never more than 0.2
        // since the latest text.
        clock.advance_seconds(0.2);
        main().pump();
    }
    EXPECT_TRUE(queries().isEmpty());
    // Now 0.3 seconds since "goo", enough for the query to run and its results to arrive within
    // one pump.
    clock.advance_seconds(0.1);
    main().pump();
    EXPECT_EQ(queries(), QStringList{"V changed_search goo"});
    EXPECT_EQ(listener->events, QStringList({"started", "results goo " + kB}));
    EXPECT_FALSE(controller->pending_text);

    // Clearing the field drops the text that was waiting.
    controller->search_field_changed(QStringLiteral("hello"));
    controller->search_field_cleared();
    // Well past the 0.3 seconds that sufficed above, so a text still waiting would have been
    // searched.
    clock.advance_seconds(1);
    main().pump();
    EXPECT_EQ(queries().size(), 1);
    EXPECT_EQ(listener->events.last(), "cleared");
    controller->perform_pending_search(); // nothing pending: nothing happens
    EXPECT_EQ(queries().size(), 1);
}

TEST_F(SearchControllerTest, AFailedQueryTellsNoOne) {
    controller->run_search(QStringLiteral("hello"));
    main().pump();
    // Dropped through a second connection while the engine keeps its own open, so the next query
    // fails.
    ASSERT_OK(open_file()->exec(QStringLiteral("DROP TABLE notes_fts")));
    controller->run_search(QStringLiteral("goodbye"));
    main().pump();
    EXPECT_EQ(listener->events, QStringList({"started", "results hello " + kA}));
    ASSERT_TRUE(controller->current_search_info);
    EXPECT_EQ(controller->current_search_info->search, "hello") << "the previous results stay";
    // Two searches were made, but only the successful one leaves this line.
    EXPECT_EQ(app_log().starting_with(QStringLiteral("V search_into_index ")).size(), 1);
}

TEST_F(SearchControllerTest, NotificationsFromOtherThreadsMoveToTheMainThread) {
    // Joining first means the call has returned, so an empty list shows the event was queued, not
    // merely late.
    std::thread([&] { controller->notify_search_started(); }).join();
    EXPECT_TRUE(listener->events.isEmpty());
    main().pump();
    EXPECT_EQ(listener->events, QStringList{"started"});
    std::thread([&] { controller->notify_search_cleared(); }).join();
    main().pump();
    EXPECT_EQ(listener->events, QStringList({"started", "cleared"}));
}

} // namespace
