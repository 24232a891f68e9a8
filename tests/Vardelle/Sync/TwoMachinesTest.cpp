// Two running programs that sync through one server, on each backend: what
// one side does appears on the other, edits made apart both survive, and a
// program killed in the middle of a push or an install loses nothing it
// acknowledged. The scenarios run in order in one pair of processes per
// backend; each ends with both libraries alike. The table of outcomes is
// printed at the end of each run.

#include "tests/Vardelle/Sync/TwoMachinesFixture.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace two_machines {

class TwoMachinesTest : public PairTest {};

TEST_P(TwoMachinesTest, Scenarios) {
    // The first program made the welcome notes; the second took them and
    // made none of its own.
    settle("first start: welcome notes once", [&] {
        int welcome = 0;
        for (const auto& [zguid, note] : b->library())
            welcome += note.title.contains("Welcome to Larkspan") ? 1 : 0;
        return welcome == 1;
    });

    changes_travel(*a, *b, "From A");
    settle("create/edit/tag/colour/star/trash A→B");
    changes_travel(*b, *a, "From B");
    settle("create/edit/tag/colour/star/trash B→A");

    // Both edit the same note while apart (sync off), then reconnect: both
    // texts survive, one of them in a conflict copy.
    {
        const QString zguid = a->create("Shared plan", "Nothing yet");
        ASSERT_TRUE(eventually([&] { return b->markdown(zguid).contains("Nothing yet"); }));
        start(*a, {"-LarkspanCloudSyncEnabled", "NO"});
        start(*b, {"-LarkspanCloudSyncEnabled", "NO"});
        a->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Shared plan\nTyped on A apart"}});
        b->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Shared plan\nTyped on B apart"}});
        start(*a);
        start(*b);
        settle("both edit apart, then reconnect", [&] {
            return !holding(*a, "Typed on A apart").isEmpty() && !holding(*a, "Typed on B apart").isEmpty();
        });
    }

    // One edits while the other trashes (apart): the edit survives.
    {
        const QString zguid = a->create("Edited or gone", "Before");
        ASSERT_TRUE(eventually([&] { return b->markdown(zguid).contains("Before"); }));
        start(*b, {"-LarkspanCloudSyncEnabled", "NO"});
        a->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Edited or gone\nEdit kept"}});
        b->ok({{"cmd", "trash"}, {"zguid", zguid}});
        start(*b);
        settle("edit vs trash", [&] { return !holding(*b, "Edit kept").isEmpty(); });
    }

    // Typing in the open editor of a note while the other side's change of
    // it arrives: what was typed is never lost, on either side.
    {
        const QString zguid = a->create("Open here", "Opening line");
        ASSERT_TRUE(eventually([&] { return b->markdown(zguid).contains("Opening line"); }));
        a->ok({{"cmd", "open_note"}, {"zguid", zguid}});
        b->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Open here\nRemote line"}});
        QStringList typed;
        for (int i = 0; i < 6; ++i) {
            typed << QStringLiteral("typed%1").arg(i);
            a->ok({{"cmd", "insert_markdown"},
                   {"zguid", zguid},
                   {"markdown", " " + typed.last()},
                   {"at", "end"}});
        }
        settle("typing in an open editor vs remote edit", [&] {
            for (Machine* machine : {a.get(), b.get()}) {
                const QStringList holding_last = holding(*machine, typed.last());
                if (holding_last.isEmpty() || holding(*machine, "Remote line").isEmpty())
                    return false;
            }
            return true;
        });
    }

    // Labels renamed on both sides while apart: every note keeps its text and
    // both sides end with the same labels.
    {
        const QString one = a->create("Label one", "Body one", {"oldname"});
        const QString two = a->create("Label two", "Body two", {"oldname"});
        ASSERT_TRUE(eventually([&] { return b->library().count(two) == 1; }));
        start(*b, {"-LarkspanCloudSyncEnabled", "NO"});
        for (const QString& zguid : {one, two}) {
            a->ok({{"cmd", "remove_tag"}, {"zguid", zguid}, {"tag", "oldname"}});
            a->ok({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "fromA"}});
            b->ok({{"cmd", "remove_tag"}, {"zguid", zguid}, {"tag", "oldname"}});
            b->ok({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "fromB"}});
        }
        start(*b);
        settle("labels renamed on both sides",
               [&] { return !holding(*a, "Body one").isEmpty() && !holding(*b, "Body two").isEmpty(); });
    }

    // The server forgets old deletions: tokens from before expire, and the
    // programs fetch everything again.
    {
        server->admin().compact_tombstones(SharedServer::user(0), "Notes");
        const QString zguid = b->create("After the tokens expired", "Still arrives");
        settle("change token expired", [&] { return a->markdown(zguid).contains("Still arrives"); });
    }

    // The user deletes their data on the server: each program that meets
    // the deleted zone turns sync off and says so; turned on again, they
    // upload their notes again and nothing local is lost.
    {
        const Library before = a->library();
        server->admin().user_delete_zone(SharedServer::user(0), "Notes");
        const QString zguid = a->create("After the zone went", "Written after");
        ASSERT_TRUE(eventually([&] { return a->stored_setting("LarkspanCloudSyncEnabled") == "<false/>"; }))
            << a->output().toStdString();
        start(*a, {"-LarkspanCloudSyncEnabled", "YES"});
        start(*b, {"-LarkspanCloudSyncEnabled", "YES"});
        settle("zone deleted on the server, sync on again", [&] {
            const Library now = b->library();
            for (const auto& [id, note] : before)
                if (!now.count(id))
                    return false;
            return b->markdown(zguid).contains("Written after");
        });
    }

    // A program killed at once while it pushes, several times: after its
    // restart everything it acknowledged reaches the other side.
    {
        QStringList acknowledged;
        for (int run = 0; run < 3; ++run) {
            for (int i = 0; i < 5; ++i)
                acknowledged << a->create(QStringLiteral("Kill run %1 note %2").arg(run).arg(i),
                                          "Kept words");
            // Some moment within the push's debounce and upload.
            QThread::msleep(QRandomGenerator::global()->bounded(2500));
            a->kill();
            start(*a, {"-LarkspanCloudSyncEnabled", "YES"});
        }
        settle("kill -9 during push (3 runs)", [&] {
            const Library there = b->library();
            for (const QString& zguid : acknowledged)
                if (!there.count(zguid))
                    return false;
            return true;
        });
    }
}

// One machine's clock off, in a pair of its own. Its edits follow the other
// side's closely: here an edit typed while the other side's version was
// being installed once lost its upload, and the next version from the other
// side went over it without a conflict copy.
TEST_P(TwoMachinesTest, OneClockTenMinutesOff) {
    settle("first start");

    // One machine's clock 10 minutes behind, then 10 minutes ahead: what
    // either side writes reaches the other, an edit made after the other
    // side's wins whatever its date says, and edits made apart both survive.
    for (const int offset : {-600, 600}) {
        const QString off = offset < 0 ? QStringLiteral("behind") : QStringLiteral("ahead");
        b->extra_environment.insert("LARKSPAN_TEST_CLOCK_OFFSET", QString::number(offset));
        start(*b);
        const QString title = "Clock " + off;
        const QString zguid = a->create(title, "Written on A " + off);
        ASSERT_TRUE(eventually([&] { return b->markdown(zguid).contains("Written on A " + off); }));
        b->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# " + title + "\nThen B " + off}});
        EXPECT_TRUE(eventually([&] { return a->markdown(zguid).contains("Then B " + off); }))
            << "B's later edit, dated " << off.toStdString() << ", reaches A\n"
            << texts(*a).toStdString();
        a->ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# " + title + "\nThen A " + off}});
        EXPECT_TRUE(eventually([&] { return b->markdown(zguid).contains("Then A " + off); }))
            << "A's edit after B's reaches B\n"
            << texts(*b).toStdString();
        const QString made_on_b = b->create("Made on B, clock " + off, "Words of B " + off);
        const QDateTime created = QDateTime::fromString(
            b->command({{"cmd", "get_note"}, {"zguid", made_on_b}}).value("created").toString(), Qt::ISODate);
        EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(created)), double(offset), 120.0)
            << "B's clock is off";
        start(*b, {"-LarkspanCloudSyncEnabled", "NO"});
        a->ok(
            {{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# " + title + "\nApart on A " + off}});
        b->ok(
            {{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# " + title + "\nApart on B " + off}});
        start(*b);
        settle(("clock of one machine 10 minutes " + off).toStdString(), [&] {
            for (Machine* machine : {a.get(), b.get()})
                if (holding(*machine, "Apart on A " + off).isEmpty() ||
                    holding(*machine, "Apart on B " + off).isEmpty() || !machine->library().count(made_on_b))
                    return false;
            return true;
        });
    }
}

// The account switched, and notes deleted for good elsewhere: a pair of
// their own, so that these run whatever became of the others.
TEST_P(TwoMachinesTest, AccountSwitchedAndDeletedForGood) {
    settle("first start");

    // The account switched: B signs in as another user. The program reads
    // the identity when its sync starts, so B starts again with it. The
    // sync state starts over for the new account and B's notes stay on B,
    // going up to the new account's zone; from then on neither account sees
    // what is written in the other, until B signs in as the first user again.
    {
        const QString first = SharedServer::user(0);
        const QString other = SharedServer::user(1);
        const Library kept = b->library();
        start(*b, {}, other);
        const QString on_other = b->create("Written as the other user", "Words of the other user");
        const QString on_first = a->create("Written as the first user", "Words of the first user");
        // Each note reaches its own account's zone, and only that one.
        const auto zone_holds = [&](const QString& user, const QString& zguid) {
            const auto names = server->note_names(user);
            return names && names->contains(zguid);
        };
        EXPECT_TRUE(eventually([&] { return zone_holds(other, on_other) && zone_holds(first, on_first); }));
        EXPECT_TRUE(eventually([&] {
            const auto names = server->note_names(other);
            if (!names)
                return false;
            for (const auto& [zguid, note] : kept)
                if (!names->contains(zguid))
                    return false;
            return true;
        })) << "B's notes go up to the new account";
        EXPECT_FALSE(zone_holds(first, on_other)) << "the other user's note reached the first user's zone";
        EXPECT_FALSE(zone_holds(other, on_first)) << "the first user's note reached the other user's zone";
        EXPECT_FALSE(a->library().count(on_other));
        EXPECT_FALSE(b->library().count(on_first));
        outcomes.emplace_back("account switched: accounts kept apart",
                              zone_holds(first, on_other) || zone_holds(other, on_first) ? "mixed" : "apart");
        // Back to the first user: B's library goes up again, the first
        // user's new note comes down, and nothing of either is lost.
        start(*b, {}, first);
        settle("account switched, then back", [&] {
            for (Machine* machine : {a.get(), b.get()}) {
                const Library now = machine->library();
                if (!now.count(on_other) || !now.count(on_first))
                    return false;
                for (const auto& [zguid, note] : kept)
                    if (!now.count(zguid))
                        return false;
            }
            return true;
        });
    }

    // Notes deleted for good on a third device of the user (its Trash
    // emptied): their records go from the server and both programs delete
    // them, note files included.
    {
        const QString gone = a->create("Deleted for good", "Soon gone");
        a->ok({{"cmd", "trash"}, {"zguid", gone}});
        ASSERT_TRUE(eventually([&] {
            const Library there = b->library();
            return there.count(gone) && there.at(gone).trashed;
        }));
        ASSERT_TRUE(server->delete_notes(SharedServer::user(0), {gone}));
        settle("deleted for good elsewhere", [&] {
            for (Machine* machine : {a.get(), b.get()})
                if (machine->library().count(gone) || machine->note_files().contains(gone))
                    return false;
            return true;
        });
    }
    // The same while B is not running: B starts again before it has heard
    // of the deletion, and its start must not make the note look like an
    // edit of its own (the note arrived shortly before B quit, so the start
    // looks at it again): it stays deleted, on both.
    {
        const QString gone = a->create("Deleted while B was away", "Gone for good");
        ASSERT_TRUE(eventually([&] { return b->markdown(gone).contains("Gone for good"); }));
        b->stop();
        ASSERT_TRUE(server->delete_notes(SharedServer::user(0), {gone}));
        ASSERT_TRUE(eventually([&] { return !a->library().count(gone); })) << a->output().toStdString();
        start(*b);
        settle("deleted for good while the other was stopped", [&] {
            for (Machine* machine : {a.get(), b.get()})
                if (machine->library().count(gone) || machine->note_files().contains(gone))
                    return false;
            return true;
        });
    }
    // The same while B, offline, edits the note: the edit keeps it, on both.
    {
        const QString edited = a->create("Deleted but edited", "Edited before");
        a->ok({{"cmd", "trash"}, {"zguid", edited}});
        ASSERT_TRUE(eventually([&] {
            const Library there = b->library();
            return there.count(edited) && there.at(edited).trashed;
        }));
        start(*b, {"-LarkspanCloudSyncEnabled", "NO"});
        b->ok(
            {{"cmd", "set_markdown"}, {"zguid", edited}, {"markdown", "# Deleted but edited\nEdited on B"}});
        ASSERT_TRUE(server->delete_notes(SharedServer::user(0), {edited}));
        start(*b);
        settle("deleted for good elsewhere vs an edit made apart", [&] {
            return !holding(*a, "Edited on B").isEmpty() && !holding(*b, "Edited on B").isEmpty();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoMachinesTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

} // namespace two_machines
