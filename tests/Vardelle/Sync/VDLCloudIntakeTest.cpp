/*
 * Drives the engine's intake, which turns reported changes of notes and labels into the list of
 * pending uploads. Each test brings an engine past its first upload, rewrites its state on the
 * engine's queue, reports changes through the entry points or the store, and reads back what
 * waits. The entry points hand work to that queue, while status and store notices pass through the
 * main queue, so checks first drain the one they depend on. Tests that must see the list before a
 * push empties it hold a cycle open and finish it by hand.
 */
#include "Vardelle/Sync/VDLCloudSync.h"

#include "tests/Vardelle/Sync/EngineTestSupport.h"

namespace cloud_intake_test {

using sync_test::EngineFixture;
using vardelle_test::app_log;

const QString Z = "0A1B2C3D-0000-4000-8000-0000000000A1";

class CloudIntakeTest : public EngineFixture {
protected:
    // The pending list as "entity kind identifier" lines.
    QStringList pending(const std::shared_ptr<VDLCloudSync>& engine) {
        // The empty block runs after the work already on the queue, so a change reported just
        // before this call is in the list that is read next.
        on_queue(engine, [] {});
        QStringList out;
        for (const auto& change : state_of(engine).pending)
            out << raw_value(change.entity) + " " + raw_value(change.kind) + " " + change.identifier;
        return out;
    }
    // Whether a push was asked for since the last call: the scheduler's
    // debounce ran out and it called for one. The push is waited for.
    bool pushed(const std::shared_ptr<VDLCloudSync>& engine) {
        on_queue(engine, [&] {
            // The handler is wrapped on the first call only; wrapping it again would count one
            // push several times. The flag belongs to the fixture, so a test can count the pushes
            // of one engine, the first it passes in.
            if (*watching)
                return;
            *watching = true;
            auto push = engine->scheduler()->on_push;
            // The counter is captured as its own shared pointer, so the handler stays valid
            // however long the scheduler keeps it. The original handler still runs, which makes
            // the push a real one.
            engine->scheduler()->on_push = [push, calls = calls](VDLCloudScheduler::Reason reason) {
                ++*calls;
                push(reason);
            };
        });
        // Taken before the clock moves: only a push called for by the debounce that runs out next
        // makes the answer true, and earlier ones don't count.
        const int before = *calls;
        advance(VDLCloudScheduler::push_delay);
        const bool asked = on_queue(engine, [&] { return *calls > before; });
        // The status and the cycle are kept apart, so both must be at rest before the push counts
        // as over. Returning earlier would let it change the state under the caller's next check.
        EXPECT_TRUE(wait_for([&] {
            return !engine->status()->syncing &&
                   !on_queue(engine, [&] { return engine->cycle_in_progress(); });
        }));
        return asked;
    }
    // Lets what the last cycles set off run out. The server tells the
    // engine of its own writes through the client's queue, and the pull that
    // starts then installs what the server holds and pushes whatever is
    // pending when it ends: left running, it would act on the next step's
    // state before that step looks at it.
    void settle(const std::shared_ptr<VDLCloudSync>& engine,
                const std::shared_ptr<plat::MemoryCloudClient>& client) {
        const auto idle = [&] {
            return !engine->status()->syncing &&
                   !on_queue(engine, [&] { return engine->cycle_in_progress(); });
        };
        ASSERT_TRUE(wait_for(idle));
        auto answered = std::make_shared<bool>(false);
        // The question goes through the client's queue behind the notices already waiting there,
        // and its answer hops to the main queue. Once the flag is set, those notices have been
        // handed on. The flag is shared so that an answer arriving after a timed-out wait still
        // has somewhere to write.
        client->account_status(
            [answered](const auto&) { plat::MainQueue::shared().async([answered] { *answered = true; }); });
        ASSERT_TRUE(wait_for([&] { return *answered; }));
        // The notices that just came through may have started a pull, so being idle before them
        // proves nothing and is checked again.
        ASSERT_TRUE(wait_for(idle));
    }
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<bool> watching = std::make_shared<bool>(false);
    // The default date is 3000, away from the 2000 that synced() records as applied. A note made
    // without a date therefore gets past the echo filter and is judged by its signature.
    static VDLCloudNoteSnapshot note(const QString& title, double updated = 3'000.0) {
        VDLCloudNoteSnapshot s;
        s.zguid = Z;
        s.title = title;
        s.update_date = plat::Date(updated);
        return s;
    }
    // The unique name is fixed and only the shown name varies, so a renamed label is still the
    // same label to the engine.
    static VDLCloudLabelSnapshot label(const QString& name) {
        VDLCloudLabelSnapshot s;
        s.unique_name = "work";
        s.name = name;
        return s;
    }
};

// Each row starts from a state with the first upload done and nothing
// pending, changes it, reports one local change and checks what waits.
TEST_F(CloudIntakeTest, EntryPointsAndTheEchoFilter) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    // The engine's own first upload has to be over, or its read of every note would add to the
    // list the rows compare.
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    (void)pushed(engine); // the first upload's push, if any

    using Setup = std::function<void(VDLCloudState&)>;
    using Act = std::function<void(VDLCloudSync&)>;
    // Builds the record of a note the server already holds. The two fields set below feed two
    // separate filters: the signature tells whether the content differs from what was last synced,
    // and the applied date tells whether a write is the pull's own. A shared record also gets
    // another owner and zone, which makes the engine compare shared signatures.
    const auto synced = [](const QString& signature, VDLCloudScope scope = VDLCloudScope::private_db) {
        VDLCloudRecordMeta m =
            meta(Z, scope == VDLCloudScope::shared_db ? "Shared" : "Notes",
                 scope == VDLCloudScope::shared_db ? "user-c" : plat::cloud_current_user_owner, scope);
        m.synced_signature = signature;
        m.applied_update_date = plat::Date(2'000.0);
        return m;
    };
    // Puts a change in the list as if it had waited for some time, with three attempts behind it.
    const auto queued = [](VDLCloudState& s, VDLCloudEntity entity, const QString& id,
                           VDLCloudPendingKind kind) {
        s.pending.append({entity, id, kind, plat::Date::now(), 3});
    };
    VDLCloudNoteSnapshot starred = note("Title");
    starred.is_star = true;
    starred.color_code = "red";
    VDLCloudNoteSnapshot doomed = note("Title");
    doomed.to_delete = true;

    // One case: the state to start from, the change to report, then the pending lines, the
    // tombstone for Z and the push that must follow. A push is expected apart from the list,
    // because a deletion can ask for one while leaving nothing pending.
    struct Row {
        const char* name;
        Setup setup;
        Act act;
        QStringList pending;
        bool tombstone;
        bool push;
    };
    // The first two rows pin the edge of the echo filter around an applied date of 2000: a write
    // dated 2000.0009 is dropped although its signature differs from the synced one, and a write
    // dated 2000.001 is queued.
    const Row rows[] = {
        {"a write within 1 ms of the applied date is the pull's echo",
         [&](VDLCloudState& s) { s.notes[Z] = synced("old"); },
         [](VDLCloudSync& e) { e.note_changed(note("Applied", 2'000.0009)); },
         {},
         false,
         false},
        {"a write 1 ms away from it is the user's",
         [&](VDLCloudState& s) { s.notes[Z] = synced("old"); },
         [](VDLCloudSync& e) { e.note_changed(note("Typed", 2'000.001)); },
         {"note upsert " + Z},
         false,
         true},
        {"an unchanged signature with nothing pending queues nothing",
         [&](VDLCloudState& s) { s.notes[Z] = synced(note("Title").signature()); },
         [](VDLCloudSync& e) { e.note_changed(note("Title")); },
         {},
         false,
         false},
        {"an unchanged signature replaces a waiting change by an upsert",
         [&](VDLCloudState& s) {
             // The signature alone would queue nothing. The waiting deletion changes that: the
             // note is evidently still here, and sending the deletion would remove it from the
             // server, so an upsert has to take its place.
             s.notes[Z] = synced(note("Title").signature());
             queued(s, VDLCloudEntity::note, Z, VDLCloudPendingKind::delete_);
         },
         [](VDLCloudSync& e) { e.note_changed(note("Title")); },
         {"note upsert " + Z},
         false,
         true},
        {"a shared note's star and colour stay personal",
         [&](VDLCloudState& s) {
             // The shared signature leaves out star and colour, so the starred snapshot gives the
             // same one as the plain note and nothing differs.
             s.notes[Z] = synced(note("Title").shared_signature(), VDLCloudScope::shared_db);
         },
         [&](VDLCloudSync& e) { e.note_changed(starred); },
         {},
         false,
         false},
        {"a shared note's title goes up",
         [&](VDLCloudState& s) {
             // The same starting point as in the row before, but the title is part of the shared
             // signature, so this change shows.
             s.notes[Z] = synced(note("Title").shared_signature(), VDLCloudScope::shared_db);
         },
         [](VDLCloudSync& e) { e.note_changed(note("Retitled")); },
         {"note upsert " + Z},
         false,
         true},
        {"a note deleted before it synced leaves a tombstone and nothing pending",
         [&](VDLCloudState& s) { queued(s, VDLCloudEntity::note, Z, VDLCloudPendingKind::upsert); },
         [](VDLCloudSync& e) { e.note_deleted(Z); },
         {},
         true,
         true},
        {"a late file write of that note queues nothing",
         [&](VDLCloudState& s) { s.tombstones[Z] = plat::Date::now(); },
         [](VDLCloudSync& e) { e.note_content_changed(Z); },
         {},
         true,
         false},
        {"a change of that note brings it back and drops the tombstone",
         [&](VDLCloudState& s) { s.tombstones[Z] = plat::Date::now(); },
         [](VDLCloudSync& e) { e.note_changed(note("Back")); },
         {"note upsert " + Z},
         false,
         true},
        {"deleting a synced note replaces its upsert",
         [&](VDLCloudState& s) {
             // This record is what separates the case from a note deleted before it synced: the
             // server has a copy, so the deletion must go up instead of just leaving a tombstone.
             s.notes[Z] = synced("old");
             // The list keeps one change for each note, so the deletion replaces this upsert and
             // does not queue behind it.
             queued(s, VDLCloudEntity::note, Z, VDLCloudPendingKind::upsert);
         },
         [](VDLCloudSync& e) { e.note_deleted(Z); },
         {"note delete " + Z},
         false,
         true},
        {"a note marked for deletion is a deletion",
         [&](VDLCloudState& s) { s.notes[Z] = synced("old"); },
         [&](VDLCloudSync& e) { e.note_changed(doomed); },
         {"note delete " + Z},
         false,
         true},
        {"a written document always goes up",
         [&](VDLCloudState& s) { s.notes[Z] = synced(note("Title").signature()); },
         [](VDLCloudSync& e) { e.note_content_changed(Z); },
         {"note upsert " + Z},
         false,
         true},
        {"a label as synced queues nothing",
         [&](VDLCloudState& s) {
             s.labels["work"] = meta("label:work");
             // Taken from the same snapshot that is reported below, so the two signatures are
             // equal and the report carries no news.
             s.labels["work"].synced_signature = label("Work").signature();
         },
         [](VDLCloudSync& e) { e.label_changed(label("Work")); },
         {},
         false,
         false},
        {"a renamed label goes up",
         [&](VDLCloudState& s) {
             s.labels["work"] = meta("label:work");
             // The signature covers the shown name: Work was synced and Jobs is reported, under
             // the one identifier work.
             s.labels["work"].synced_signature = label("Work").signature();
         },
         [](VDLCloudSync& e) { e.label_changed(label("Jobs")); },
         {"label upsert work"},
         false,
         true},
        {"a label as synced replaces a waiting change by an upsert",
         [&](VDLCloudState& s) {
             s.labels["work"] = meta("label:work");
             s.labels["work"].synced_signature = label("Work").signature();
             // As with notes, a report that the label exists overrules a deletion still waiting,
             // even though its signature is unchanged.
             queued(s, VDLCloudEntity::label, "work", VDLCloudPendingKind::delete_);
         },
         [](VDLCloudSync& e) { e.label_changed(label("Work")); },
         {"label upsert work"},
         false,
         true},
        {"a label the server never had is forgotten without a push",
         [&](VDLCloudState& s) { queued(s, VDLCloudEntity::label, "work", VDLCloudPendingKind::upsert); },
         [](VDLCloudSync& e) { e.label_deleted("work"); },
         {},
         false,
         false},
        {"a synced label's deletion goes up",
         [&](VDLCloudState& s) { s.labels["work"] = meta("label:work"); },
         [](VDLCloudSync& e) { e.label_deleted("work"); },
         {"label delete work"},
         false,
         true},
        {"before the first upload a label change waits for it",
         [&](VDLCloudState& s) { s.initial_upload_done = false; },
         [](VDLCloudSync& e) { e.label_changed(label("Work")); },
         {},
         false,
         false},
        {"before the first upload a synced note's deletion still goes up",
         [&](VDLCloudState& s) {
             // Ordinary changes can wait for the first upload because it reads everything stored.
             // A deletion can't: the read finds only what still exists, so the deletion would be
             // lost.
             s.initial_upload_done = false;
             s.notes[Z] = synced("old");
         },
         [](VDLCloudSync& e) { e.note_deleted(Z); },
         {"note delete " + Z},
         false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have pushed, and the server's notice of that write starts a pull. It
        // has to end before the state is replaced, or it would act on this row's setup.
        settle(engine, client);
        on_queue(engine, [&] {
            // Every row starts from the same bare state. The setup runs last, so a row can lower
            // initial_upload_done again or add records of its own.
            engine->store()->mutate([&](VDLCloudState& s) {
                s.pending.clear();
                s.notes.clear();
                s.labels.clear();
                s.tombstones.clear();
                s.initial_upload_done = true;
                row.setup(s);
            });
        });
        // Emptied here so that the check for the upload's log line below sees only what this row
        // sets off.
        app_log().clear();
        row.act(*engine);
        EXPECT_EQ(pending(engine), row.pending);
        // The status is brought up to date through the main queue, so its pending count is
        // compared only after this.
        plat::MainQueue::shared().pump();
        EXPECT_EQ(state_of(engine).tombstones.count(Z) > 0, row.tombstone);
        EXPECT_EQ(engine->status()->pending, row.pending.size());
        // None of these reports may set off the read of every note, not even in the rows that
        // lower initial_upload_done.
        EXPECT_TRUE(app_log().starting_with("V cloud sync: initial upload queued").isEmpty());
        // This stays the last check: it moves the clock and lets a real push run, which would
        // empty the pending list and change the records.
        EXPECT_EQ(pushed(engine), row.push);
    }
}

TEST_F(CloudIntakeTest, BeforeTheFirstUploadANoteChangeQueuesEverythingOnce) {
    // Stored before the engine exists, so it is found by the read of every note and never reported
    // by the test itself.
    const QString stored = make_note("Stored");
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    // Puts the engine back to the point before its first upload. Clearing the list as well makes
    // sure that what is found later was queued by the two reports.
    on_queue(engine, [&] {
        engine->store()->mutate([](VDLCloudState& s) {
            s.pending.clear();
            s.initial_upload_done = false;
        });
    });
    app_log().clear();
    // This note exists only as a snapshot and not in the store, so its line in the list can come
    // only from the report, while the stored note's line comes from the read.
    engine->note_changed(note("Typed"));
    engine->note_content_changed(Z);
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return app_log().starting_with("V cloud sync: initial upload queued").size() >= 2;
    }));
    on_queue(engine, [] {});
    // The change is queued at once, so that a pull deciding about the note
    // before the read of every note lands sees it; the read then queues the
    // stored notes once more, and nothing twice.
    EXPECT_EQ(pending(engine), QStringList({"note upsert " + Z, "note upsert " + stored}));
    // Two reports, two reads. The wait above is satisfied by two lines or more, so the exact
    // number is checked here.
    EXPECT_EQ(app_log().starting_with("V cloud sync: initial upload queued").size(), 2);
}

// The initial upload queues every note and label once, at the end of the
// list and with no attempts, whatever was pending for them; notes marked for
// deletion stay out, and notes filed under Shared go up only into a shared
// zone they came from.
TEST_F(CloudIntakeTest, TheInitialUploadQueuesEveryNoteAndLabelOnce) {
    // Filled with titles as keys and searched backwards further down, to print queued identifiers
    // as readable titles.
    QMap<QString, QString> zguids; // by title
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto shared = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        shared->set_name("Shared");
        // The type, not the name, is what marks this label as the Shared one.
        shared->set_label_typex(int(label_type::shared));
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name("Work");
        tag->set_unique_name("work");
        // One note for each way through the upload: plain goes up, doomed is marked for deletion,
        // and the three filed under Shared differ only in the record they get below.
        for (const QString title : {"plain", "doomed", "shared-private", "shared-shared", "shared-none"}) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(title);
            if (title == "doomed")
                note->set_to_delete(1);
            if (title.startsWith("shared"))
                shared->add_note(note);
            zguids.insert(title, note->zguid());
        }
        return {};
    }));
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    // With a cycle held open no push can start, so the list stays as the upload leaves it.
    hold_cycle(engine); // no push meanwhile
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& s) {
            s.initial_upload_done = false;
            s.pending.clear();
            // No stored label matches this one, so the upload must leave it alone: it keeps its
            // place at the front and its two attempts.
            s.pending.append(
                {VDLCloudEntity::label, "other", VDLCloudPendingKind::upsert, plat::Date::now(), 2});
            // This one does match a stored note, so it must come out as a new upsert with no
            // attempts, moved behind the label above.
            s.pending.append(
                {VDLCloudEntity::note, zguids["plain"], VDLCloudPendingKind::delete_, plat::Date::now(), 3});
            // Both notes are filed under Shared; the scope of the record decides. The one from the
            // private database stays out, the one from the shared database goes up, and
            // shared-none gets no record here and stays out too.
            s.notes[zguids["shared-private"]] = meta(zguids["shared-private"]);
            s.notes[zguids["shared-shared"]] =
                meta(zguids["shared-shared"], "Notes", "user-c", VDLCloudScope::shared_db);
        });
    });
    app_log().clear();
    on_queue(engine, [&] { engine->intake().enqueue_everything(); });
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return !app_log().starting_with("V cloud sync: initial upload queued").isEmpty();
    }));
    // The line counts what was read and not what was queued: all five notes are in it, though two
    // go up. The Shared label is not counted.
    EXPECT_EQ(app_log().starting_with("V cloud sync: initial upload queued").join("|"),
              "V cloud sync: initial upload queued (5 notes, 1 labels)");
    const VDLCloudState state = state_of(engine);
    EXPECT_TRUE(state.initial_upload_done);
    QStringList queued;
    // The second argument of key() is the fallback, so a label, which is not in the map, is
    // printed by its own identifier.
    for (const auto& c : state.pending)
        queued << raw_value(c.entity) + " " + raw_value(c.kind) + " " +
                      zguids.key(c.identifier, c.identifier) + QString(" %1").arg(c.attempts);
    // Stops the test here on a wrong size, because the positions read below assume four entries.
    ASSERT_EQ(queued.size(), 4) << queued.join(", ").toStdString();
    EXPECT_EQ(queued.first(), "label upsert other 2");
    EXPECT_EQ(queued.last(), "label upsert work 0");
    // The two notes sit between the labels; they are sorted because their order in the store is
    // not fixed.
    QStringList notes = queued.mid(1, 2);
    notes.sort();
    EXPECT_EQ(notes, QStringList({"note upsert plain 0", "note upsert shared-shared 0"}));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(engine->status()->pending, 4);
    // The held cycle has to be finished before settle(), which waits until no cycle is in
    // progress.
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
    settle(engine, client);

    // An empty store: nothing queued, the upload counts as done all the same.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        for (const auto& object : t.fetch_all(VDLNote::fetch_request()).value_or({}))
            t.delete_object(object);
        for (const auto& object : t.fetch_all(VDLLabel::fetch_request()).value_or({}))
            t.delete_object(object);
        return {};
    }));
    // The deletions are reported through the main queue. Pumping it before the state is cleared
    // keeps them from adding to the list afterwards.
    plat::MainQueue::shared().pump();
    hold_cycle(engine);
    on_queue(engine, [&] {
        engine->store()->mutate([&](VDLCloudState& s) {
            s.initial_upload_done = false;
            s.pending.clear();
        });
    });
    app_log().clear();
    on_queue(engine, [&] { engine->intake().enqueue_everything(); });
    ASSERT_TRUE(wait_for([&] {
        on_queue(engine, [] {});
        return !app_log().starting_with("V cloud sync: initial upload queued").isEmpty();
    }));
    EXPECT_EQ(app_log().starting_with("V cloud sync: initial upload queued").join("|"),
              "V cloud sync: initial upload queued (0 notes, 0 labels)");
    EXPECT_TRUE(state_of(engine).initial_upload_done);
    EXPECT_TRUE(state_of(engine).pending.isEmpty());
    on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
}

// A label deleted while a cycle runs is decided when the cycle ends: gone
// for good it goes up as a deletion, made again it goes up only as a change.
TEST_F(CloudIntakeTest, LabelsDeletedDuringACycleAreDecidedAtItsEnd) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    // Taken from the stored label itself, so that the first pass can record exactly what a sync of
    // it would have left.
    QString signature;
    // Only again is put in the store; gone never is. That is how the engine can tell them apart
    // when the cycle ends.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name("Again");
        label->set_unique_name("again");
        signature = VDLCloudLabelSnapshot::make(*label)->signature();
        return {};
    }));
    plat::MainQueue::shared().pump();
    // In the first pass the label was made again exactly as it was synced, so nothing goes up for
    // it; in the second its signature differs and it goes up as an upsert.
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same);
        on_queue(engine, [&] {
            engine->store()->mutate([&](VDLCloudState& s) {
                s.pending.clear();
                s.labels.clear();
                // Both labels need a record, since the deletion of a label the server never had is
                // simply forgotten.
                for (const QString name : {"again", "gone"})
                    s.labels[name] = meta("label:" + name);
                s.labels["again"].synced_signature = same ? signature : "before";
            });
        });
        hold_cycle(engine);
        engine->label_deleted("again");
        engine->label_deleted("gone");
        // Nothing is decided while the cycle runs: queued now, the deletion of again would remove
        // a label that still exists.
        EXPECT_EQ(pending(engine), QStringList());
        on_queue(engine, [&] { engine->cycles().cycle_finished(true, std::nullopt); });
        // The list is compared in sorted order, and "label delete" sorts before "label upsert", so
        // the second line can simply be appended.
        QStringList expected{"label delete gone"};
        if (!same)
            expected.append("label upsert again");
        ASSERT_TRUE(wait_for([&] {
            QStringList now = pending(engine);
            now.sort();
            return now == QStringList(expected);
        })) << pending(engine).join(", ").toStdString();
    }
}

} // namespace cloud_intake_test

namespace cloud_intake_test {

// A label deleted while a cycle runs, and the program quits before the cycle
// ends: the next start still sends the deletion, even when its catch-up
// cannot tell deletions apart (a cycle already ran when it looked) and the
// first pull brings the label's unchanged record back.
TEST_F(CloudIntakeTest, ALabelDeletionDeferredAtQuitStillGoesOutAfterTheNextStart) {
    auto [engine, client] = make_engine("a", "user-a");
    start_ready(engine);
    ASSERT_TRUE(wait_for([&] { return state_of(engine).initial_upload_done; }));
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name("Gone");
        label->set_unique_name("gone");
        return {};
    }));
    // The label has to reach the server first; without a record there would be no deletion to
    // send.
    ASSERT_TRUE(pushed(engine));
    ASSERT_EQ(state_of(engine).labels.count("gone"), 1u) << "on the server";
    // The echo of that upload is not pulled yet: the next pull brings the
    // label's record back, unchanged.
    on_queue(engine,
             [&] { engine->store()->mutate([](VDLCloudState& s) { s.private_zone_token.reset(); }); });

    // The cycle is held from before the deletion until the program quits, so the deletion is never
    // decided in this run.
    hold_cycle(engine);
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto labels = t.fetch_all(VDLLabel::fetch_request());
        for (const auto& label : plat::objects_as<VDLLabel>(labels.value_or({})))
            if (label->unique_name() == "gone")
                t.delete_object(label);
        return {};
    }));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(pending(engine), QStringList()) << "deferred to the end of the cycle";
    // The deferral is kept in the engine's state and not just in memory, which is what lets the
    // next start find it.
    EXPECT_EQ(state_of(engine).deferred_label_deletes, QStringList{"gone"});
    // The program quits before the cycle ends.
    engine->will_terminate();
    on_queue(engine, [&] { engine->stop(); });
    // The fixture's list and the local variable each hold the engine. Both let go, so the old one
    // no longer stands beside the one made next over the same state.
    std::erase(engines, engine);
    engine.reset();
    // Runs what the old engine left on the main queue before the store changes again.
    plat::MainQueue::shared().pump();

    // A label made while nothing watched gives the catch-up a line to write.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name("Fresh");
        label->set_unique_name("fresh");
        return {};
    }));
    // The same arguments as before, so this engine takes up the state the first one left, deferred
    // deletion included.
    auto [again, again_client] = make_engine("a", "user-a");
    // Begun before start(), so that the catch-up finds a cycle already running and cannot report
    // the deletion itself. What goes out later can then come only from the deferral.
    on_queue(again, [&] { ASSERT_TRUE(again->cycles().begin_cycle()); });
    again->start();
    ASSERT_TRUE(wait_for_off_main([&] {
        return !app_log()
                    .starting_with(
                        "V cloud catch-up: 0 notes and 1 labels to check, 0 notes and 0 labels deleted")
                    .isEmpty();
    }));
    EXPECT_FALSE(pending(again).contains("label delete gone")) << "the catch-up saw no deletion";
    // Ending the cycle is what lets the deferred deletion be decided.
    on_queue(again, [&] { again->cycles().cycle_finished(true, std::nullopt); });
    // Decided once no cycle runs (the queued ones come first), then pushed.
    // The look pumps the main queue itself when it moves the clock.
    ASSERT_TRUE(wait_for_off_main([&] {
        const QStringList now = pending(again);
        // The clock moves only while something waits and no cycle runs; each such look lets one
        // debounce run out, and the look is repeated until the pushes have emptied the list.
        if (!now.isEmpty() && !again->status()->syncing &&
            !on_queue(again, [&] { return again->cycle_in_progress(); }))
            advance(VDLCloudScheduler::push_delay);
        // Deleted on the server: the push forgot the label's record.
        return state_of(again).labels.count("gone") == 0 && now.isEmpty();
    })) << pending(again).join(", ").toStdString()
        << app_log().lines().join("\n").toStdString();
    // The deferral is dropped once it has been decided, so a later start does not take it up
    // again.
    EXPECT_TRUE(state_of(again).deferred_label_deletes.isEmpty());
}

} // namespace cloud_intake_test
