/*
 * Checks how larkspan links are parsed, described, held back and opened. The plain tests hand URLs
 * straight to the parser or to the shared link handler without launching the app. The fixture's
 * tests launch it with its URL and notes-loaded hooks routed to that same handler, add notes, hand
 * over a link and read the main window's selection back. Showing a note waits on timers, so tests
 * that follow a link to its shown note through the fixture's helper install a manual clock before
 * launching.
 */
#include "Vardelle/App/VDLNoteLinks.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using app_test::LaunchedAppFixture;

// Each row pairs a URL with the link it must parse to, or nullopt for one that must be refused.
// Scheme, host and parameter names match in any case. Values are percent-decoded and then trimmed,
// so "%20Trip%20plan%0A" becomes "Trip plan", and one left empty counts as absent. The first of
// two titles wins, unknown parameters are ignored, and a note link with neither id nor title is
// refused.
TEST(NoteLinkTest, ParsesTheLinksItKnowsAndNothingElse) {
    struct Row {
        const char* url;
        std::optional<VDLNoteLink> expected;
    } rows[] = {
        {"larkspan://note?id=5E2A", VDLNoteLink::note(QStringLiteral("5E2A"), std::nullopt)},
        {"larkspan://NOTE?ID=abc", VDLNoteLink::note(QStringLiteral("abc"), std::nullopt)},
        {"LARKSPAN:note?title=Groceries", VDLNoteLink::note(std::nullopt, QStringLiteral("Groceries"))},
        {"larkspan:///note/?title=%20Trip%20plan%0A",
         VDLNoteLink::note(std::nullopt, QStringLiteral("Trip plan"))},
        {"larkspan://note?id=&title=Groceries", VDLNoteLink::note(std::nullopt, QStringLiteral("Groceries"))},
        {"larkspan://note?id=%20%20&title=x", VDLNoteLink::note(std::nullopt, QStringLiteral("x"))},
        {"larkspan://note?title=100%25_done&title=later",
         VDLNoteLink::note(std::nullopt, QStringLiteral("100%_done"))},
        {"larkspan://note?id=A&title=B&x=1", VDLNoteLink::note(QStringLiteral("A"), QStringLiteral("B"))},
        {"larkspan://notes", VDLNoteLink::notes()},
        {"larkspan://notes/extra?x=1", VDLNoteLink::notes()},
        {"larkspan://note", std::nullopt},
        {"larkspan://note?id=&title=", std::nullopt},
        {"larkspan://trash", std::nullopt},
        {"larkspanx://notes", std::nullopt},
        {"https://note?id=abc", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    // The trace puts the row's URL into a failure message, which would otherwise show only the two
    // parsed values.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(VDLNoteLink::parse(QUrl(QString::fromUtf8(row.url))), row.expected);
    }
}

// An absent part is left out together with its label and comma. The log checks further down
// compare against this exact text, curly quotes included.
TEST(NoteLinkTest, DescribesItselfForTheLog) {
    EXPECT_EQ(VDLNoteLink::notes().description(), "larkspan://notes");
    EXPECT_EQ(VDLNoteLink::note(QStringLiteral("5E2A"), QStringLiteral("Groceries")).description(),
              QString::fromUtf8("larkspan://note (id 5E2A, title \u201CGroceries\u201D)"));
    EXPECT_EQ(VDLNoteLink::note(std::nullopt, QStringLiteral("Trip")).description(),
              QString::fromUtf8("larkspan://note (title \u201CTrip\u201D)"));
}

// Share links go to the engine's hook with the server's link, and no log
// line carries a share link, well-formed or not.
TEST(NoteLinkTest, ShareLinksGoToTheShareHookAndAreNeverLogged) {
    // The handler is shared by the whole process, so the test starts from a reset state and leaves
    // one behind.
    VDLNoteLinks& links = VDLNoteLinks::shared();
    links.reset();
    QStringList opened;
    // The hook refers to the local list, so it must not be called once this test has returned.
    links.open_share = [&](const QString& server_url) { opened << server_url; };
    LogCapture capture;
    // The first two links are well formed: "%3A" decodes to a colon, and the second shows that
    // case and extra slashes don't matter. The other two, an overlong value and a link without a
    // url parameter, must not reach the hook, yet must not be logged either.
    links.handle_url(QUrl("larkspan://share?url=larkspan-share%3Asecret-1"));
    links.handle_url(QUrl("LARKSPAN:///Share/?URL=larkspan-share%3Asecret-2"));
    links.handle_url(QUrl("larkspan://share?url=" + QString(300, 's')));
    links.handle_url(QUrl("larkspan://share?token=secret-3"));
    EXPECT_EQ(opened, (QStringList{"larkspan-share:secret-1", "larkspan-share:secret-2"}));
    EXPECT_FALSE(capture.contains("secret"));
    EXPECT_FALSE(capture.contains("sssss"));
    EXPECT_EQ(links.pending(), std::nullopt) << "share links never wait with the note links";
    links.reset();
}

// Runs links against a launched app without the main window's panes. A test adds notes, then
// passes a link to opened(), which returns the zguid of the note it selected or an empty string.
class NoteLinksTest : public LaunchedAppFixture {
protected:
    // Routes the app's hooks to the shared handler as the program would. They have to be set
    // before launch_and_load(), because the notes-loaded call made during a launch is what lets
    // waiting links open.
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        interface.handle_url = [](const QUrl& url) { VDLNoteLinks::shared().handle_url(url); };
        interface.notes_loaded = [] { VDLNoteLinks::shared().set_notes_loaded(); };
    }

    // A note with `title`, `age` seconds old (the list shows newer first).
    QString add_note(const QString& title, double age, bool trashed = false) {
        const auto stack = plat::DataStack::default_stack();
        // The record is created and filled in one transaction, so the list can't meet a half-made
        // note. An error is passed out as the result, reported by EXPECT_OK, and turned into an
        // empty zguid.
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<QString> {
            auto note = VDLNoteUtility::create_note_record(std::nullopt, t);
            if (!note)
                return note.error();
            note.value()->set_title(title);
            // Both dates get the same age, so the note's place in the list is the same whichever
            // of them it sorts by.
            note.value()->set_update_date(plat::Date::now().adding(-age));
            note.value()->set_date(plat::Date::now().adding(-age));
            note.value()->set_is_trash(trashed ? 1 : 0);
            return note.value()->zguid();
        });
        EXPECT_OK(made);
        return made ? made.value() : QString();
    }

    // Time moves only when a test moves it: a link's note is shown by the
    // main window's routine, which waits on main-queue timers.
    void use_manual_clock() {
        // The scoped clock refers to the manual one, so the manual clock must be made first and
        // destroyed last.
        clock = std::make_unique<plat::ManualClock>(1'700'000'000);
        scoped_clock = std::make_unique<plat::ScopedClock>(*clock);
    }
    // The order matters: the app is torn down while the manual clock is still installed, then the
    // scoped clock goes, and only then the clock it refers to.
    void TearDown() override {
        capture.reset();
        LaunchedAppFixture::TearDown();
        scoped_clock.reset();
        clock.reset();
    }

    // The note the link showed: the selection of the main window. These
    // tests run without the main window's panes, so no editor ever shows
    // the note: the routine selects it and, at the end of its wait, says so.
    QString opened(const char* link) {
        // Clears what an earlier link selected; otherwise a link that opens nothing would seem to
        // have opened the previous note.
        delegate->vdl_state()->set_selected_notes({}, change_event_type::programmatically);
        bool showing = false;
        // The hook is wrapped to note whether the link got as far as showing a note, and still
        // forwards to the real one. The wrapper refers to locals of this call, so the original is
        // put back as soon as the link is handled.
        const auto open_note = VDLNoteLinks::shared().open_note;
        VDLNoteLinks::shared().open_note = [&](const std::shared_ptr<VDLNote>& note) {
            showing = true;
            open_note(note);
        };
        VDLNoteLinks::shared().handle_url(QUrl(QString::fromUtf8(link)));
        VDLNoteLinks::shared().open_note = open_note;
        plat::MainQueue::shared().pump();
        // Only a note being shown has timers to step through. For a link that waits or finds
        // nothing, the clock stays put and the cleared selection normally gives an empty string.
        return showing ? shown_selection() : selected_zguid();
    }

    QString selected_zguid() {
        const auto& notes = delegate->vdl_state()->my_selected_notes();
        return notes.isEmpty() ? QString() : notes.first()->zguid();
    }
    // Moves the clock past the sidebar's move, waits for the selection,
    // then moves it past the routine's wait and waits for its end.
    QString shown_selection() {
        // Counted before the clock moves, because the log keeps the messages of earlier links:
        // only a rise in the count shows that this link's routine ended. The first call also
        // starts the capture in time for that message.
        const int before = not_shown_count();
        // Time moves in two steps, 0.35 s and then 4 s more. The selection is read between them,
        // and the second step carries the routine past its 4 s wait.
        clock->advance_seconds(0.35);
        EXPECT_TRUE(plat::MainQueue::shared().run_until(
            [&] { return !delegate->vdl_state()->my_selected_notes().isEmpty(); }));
        const QString selected = selected_zguid();
        clock->advance_seconds(4.0);
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return not_shown_count() > before; }));
        EXPECT_TRUE(logs().contains(QStringLiteral("link: ") + selected + QStringLiteral(" was selected")));
        return selected;
    }
    // The log of the test from its first use (one capture at a time).
    LogCapture& logs() {
        if (!capture)
            capture = std::make_unique<LogCapture>();
        return *capture;
    }
    // Each matching line adds one. The text must stay the same as the routine's own message, or
    // shown_selection() would wait in vain.
    int not_shown_count() {
        int count = 0;
        for (const QString& text : logs().texts())
            count += text.contains(QStringLiteral("was selected but the editor did not show it within 4 s"));
        return count;
    }

    std::unique_ptr<LogCapture> capture;
    // Declared before the scoped clock, so that even without TearDown the members are destroyed in
    // the safe order.
    std::unique_ptr<plat::ManualClock> clock;
    std::unique_ptr<plat::ScopedClock> scoped_clock;
};

TEST_F(NoteLinksTest, OpensByZguidInAnyCaseAndByTitleWithItsWildcardsAsText) {
    use_manual_clock();
    launch_and_load();
    const QString sale = add_note(QStringLiteral("50%_off sale"), 300);
    // Newer, so listed first: a title used as a LIKE pattern would pick these.
    const QString percent = add_note(QStringLiteral("50 percent off"), 200);
    // As a LIKE pattern, the underscore in "a_c" would match the "b" here, and "50%_off" would
    // match "50 percent off".
    const QString abc = add_note(QStringLiteral("abc"), 100);
    const QString a_c = add_note(QStringLiteral("a_c notes"), 400);

    EXPECT_EQ(opened(qPrintable("larkspan://note?id=" + sale.toLower())), sale);
    // "%25" decodes to a percent sign, so the title sought is "50%_off", the start of "50%_off
    // sale".
    EXPECT_EQ(opened("larkspan://note?title=50%25_off"), sale);
    EXPECT_EQ(opened("larkspan://note?title=A_C"), a_c);
    EXPECT_EQ(opened("larkspan://note?title=50%20PERCENT"), percent) << "a prefix, in any case";
    EXPECT_EQ(opened(qPrintable("larkspan://note?id=" + abc + "&title=a_c")), abc) << "the id comes first";
    EXPECT_EQ(opened("larkspan://note?id=5E2A0000-0000-4000-8000-000000000001&title=abc"), abc)
        << "an id that finds nothing falls back to the title";
    EXPECT_EQ(delegate->vdl_state()->my_selected_label()->label_typex(), int(label_type::all));
}

// "trip" begins both titles, and the longer one is newer and so listed first; only preferring an
// exact match finds the older note. "TRIP P" equals neither title, so it falls to the prefix
// match.
TEST_F(NoteLinksTest, AnExactTitleWinsOverALongerOneListedFirst) {
    use_manual_clock();
    launch_and_load();
    const QString trip = add_note(QStringLiteral("Trip"), 500);
    const QString plan = add_note(QStringLiteral("Trip plan"), 100);
    EXPECT_EQ(opened("larkspan://note?title=trip"), trip);
    EXPECT_EQ(opened("larkspan://note?title=TRIP%20P"), plan);
}

TEST_F(NoteLinksTest, ATrashedNoteOpensByIdInTheTrashButNotByTitleAndMissingNotesSaySo) {
    use_manual_clock();
    launch_and_load();
    const QString parked = add_note(QStringLiteral("Parking"), 100, true);
    // Starts the capture before the first link, so that every message checked below is in it.
    LogCapture& log = logs();

    EXPECT_EQ(opened(qPrintable("larkspan://note?id=" + parked)), parked);
    EXPECT_EQ(delegate->vdl_state()->my_selected_label()->label_typex(), int(label_type::trash))
        << "the Trash row lists it";

    // The title is right, but the note is in the trash, so the link must find nothing and the log
    // must say so.
    EXPECT_EQ(opened("larkspan://note?title=Parking"), QString());
    EXPECT_TRUE(log.contains(
        QString::fromUtf8("link: no note for larkspan://note (title \u201CParking\u201D); nothing opened")));
    EXPECT_EQ(opened("larkspan://note?id=5E2A0000-0000-4000-8000-000000000009"), QString());
    EXPECT_TRUE(log.contains("link: no note for larkspan://note (id 5E2A0000-0000-4000-8000-000000000009)"));
    EXPECT_EQ(opened("larkspan://elsewhere?id=1"), QString());
    EXPECT_TRUE(log.contains("link: larkspan://elsewhere?id=1 is not a link Larkspan knows"));
}

// The notes have to be in the store before the links arrive, so a first run adds them and ends.
// The reset then makes the handler forget that notes were loaded, which puts it back to how it is
// before a launch.
TEST_F(NoteLinksTest, LinksBeforeTheNotesAreLoadedWaitAndOnlyTheLastOpens) {
    use_manual_clock();
    launch_and_load();
    const QString first = add_note(QStringLiteral("First"), 100);
    const QString second = add_note(QStringLiteral("Second"), 200);
    end_run();
    VDLNoteLinks::shared().reset();

    VDLNoteLinks::shared().handle_url(QUrl(QStringLiteral("larkspan://note?id=") + first));
    VDLNoteLinks::shared().handle_url(QUrl(QStringLiteral("larkspan://note?id=") + second));
    ASSERT_TRUE(VDLNoteLinks::shared().pending());
    EXPECT_EQ(VDLNoteLinks::shared().pending()->id, second);

    // The second launch reports the notes as loaded, which releases the one link kept. The link
    // opens from there and not through opened(), so the test calls shown_selection() itself.
    launch_and_load();
    EXPECT_FALSE(VDLNoteLinks::shared().pending());
    EXPECT_EQ(shown_selection(), second);
    EXPECT_EQ(delegate->vdl_state()->my_selected_notes().size(), 1);
}

TEST_F(NoteLinksTest, ALinkDuringTheFirstLaunchWaitsForTheWelcomeNotes) {
    launch_and_load();
    std::function<void(std::optional<int>)> answer;
    // Stands in for the account and keeps the reply, so the test decides when the first launch
    // gets its answer. Until then the welcome notes stay pending.
    VDLSampleNotes::set_account_note_count([&](auto reply) { answer = std::move(reply); });
    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(VDLSampleNotes::welcome_notes_pending());
    ASSERT_TRUE(answer) << "the account was asked";

    EXPECT_EQ(opened("larkspan://note?title=Groceries"), QString());
    EXPECT_TRUE(VDLNoteLinks::shared().waiting()) << "not dropped: the welcome notes are on their way";

    // A capture of its own is possible here because the waiting link never reached
    // shown_selection(), so the fixture's capture was not started.
    LogCapture log;
    answer(std::nullopt); // no sync: the welcome notes are made, then the link opens
    // This test runs on real time, so the wait allows up to 120 s for the welcome notes to be made
    // and the link to open.
    ASSERT_TRUE(plat::MainQueue::shared().run_until(
        [&] { return !delegate->vdl_state()->my_selected_notes().isEmpty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(delegate->vdl_state()->my_selected_notes().first()->title(), "Groceries");
    EXPECT_FALSE(VDLSampleNotes::welcome_notes_pending());
    EXPECT_FALSE(VDLNoteLinks::shared().waiting());
    // Without the main window's panes no editor shows it: the routine ends
    // its wait and says so.
    EXPECT_TRUE(plat::MainQueue::shared().run_until(
        [&] { return log.contains("was selected but the editor did not show it within 4 s"); }));
}

TEST_F(NoteLinksTest, AWaitingLinkIsRetriedOnceAfterTwentySecondsThenDropped) {
    plat::ManualClock clock{1'700'000'000};
    plat::ScopedClock scoped{clock};
    launch_and_load();
    // The reply is dropped, so the welcome notes stay pending for the whole test and only the
    // timer can end the link's wait.
    VDLSampleNotes::set_account_note_count([](auto) {}); // the account never answers
    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(VDLSampleNotes::welcome_notes_pending());
    LogCapture log;

    EXPECT_EQ(opened("larkspan://note?title=Nowhere"), QString());
    EXPECT_TRUE(VDLNoteLinks::shared().waiting());
    // At 19 s the link must still be waiting, with nothing logged. One more second reaches 20 s:
    // the retry finds no such title, logs it and drops the link.
    clock.advance_seconds(19);
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(VDLNoteLinks::shared().waiting());
    EXPECT_FALSE(log.contains("link: no note for"));

    clock.advance_seconds(1);
    ASSERT_TRUE(plat::MainQueue::shared().run_until([] { return !VDLNoteLinks::shared().waiting(); }));
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("link: no note for larkspan://note (title \u201CNowhere\u201D)")));
    EXPECT_TRUE(VDLSampleNotes::welcome_notes_pending()) << "the first launch itself is still asking";
}

} // namespace
