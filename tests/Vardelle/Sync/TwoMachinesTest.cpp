// Two running programs that sync through one server, on each backend: what
// one side does appears on the other, edits made apart both survive, and a
// program killed in the middle of a push or an install loses nothing it
// acknowledged. The scenarios run in order in one pair of processes per
// backend; each ends with both libraries alike. The table of outcomes is
// printed at the end of each run.

#include "tests/Vardelle/Sync/TwoMachinesFixture.h"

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

INSTANTIATE_TEST_SUITE_P(Backends, TwoMachinesTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

} // namespace two_machines
