// Monitors: a list monitor's reports against the lists themselves, for random
// batches; refetches; object monitors' changed keys and deletions; observers
// that come and go.
#include "StoreTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>

namespace store_test {
namespace {

// Records one batch and checks, at its end, that the reports applied to the
// old list by the documented convention give the new list.
class BatchChecker : public ListObserver {
public:
    // Takes the snapshot that the rest of the batch is checked against. The logs are emptied here,
    // not in list_did_change, so a test can still read the results of the last batch after it has
    // ended.
    void list_will_change(ListMonitor& m) override {
        before = m.objects();
        deleted.clear();
        inserted.clear();
        moved.clear();
        updated.clear();
        ++batches;
    }
    void list_deleted(ListMonitor& m, const ObjectPtr& o, IndexPath at) override {
        EXPECT_EQ(m.objects(), before) << "the old list until did-change";
        // QList::value gives a null pointer for an index out of range, so a wrong index fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(before.value(at.item), o);
        deleted.push_back(at.item);
    }
    // The index counts in the new list, which the monitor does not show yet, so there is nothing
    // to compare here; list_did_change checks it by the replay.
    void list_inserted(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
        inserted.push_back({at.item, o});
    }
    // The two indexes belong to different lists: from counts in the old one, to in the new one. A
    // move is stored as {from, {to, object}} so that its second half can join the inserts as it
    // is.
    void list_moved(ListMonitor&, const ObjectPtr& o, IndexPath from, IndexPath to) override {
        EXPECT_EQ(before.value(from.item), o);
        moved.push_back({from.item, {to.item, o}});
    }
    // Updates carry an index into the old list and take no part in the replay, since they do not
    // change the order. The raw pointers stay valid because before still owns the objects.
    void list_updated(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
        EXPECT_EQ(before.value(at.item), o);
        updated.insert(o.get());
    }
    // Replays the batch: first take out the deleted and moved rows by old index, then put in the
    // inserted and moved ones by new index. From [a, b, c] with a deleted, c moved 2>0 and x
    // inserted at 1, the removals leave [b], then c goes in at 0 and x at 1, giving [c, x, b].
    void list_did_change(ListMonitor& m) override {
        std::vector<bool> removed(before.size(), false);
        // Rows are marked and not erased one by one, because an erase would shift the later rows
        // and the remaining old indexes would point at the wrong ones. It also makes the order of
        // the reports irrelevant.
        for (qsizetype i : deleted)
            removed[i] = true;
        std::vector<std::pair<qsizetype, ObjectPtr>> adds = inserted;
        for (const auto& [from, to] : moved) {
            removed[from] = true;
            adds.push_back(to);
        }
        QList<ObjectPtr> applied;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (!removed[i])
                applied.append(before[i]);
        }
        // Ascending order lets an index mean its final place: when a row goes in at 5, the places
        // before it are filled, and later rows go in behind it. Inserting at 2 and then at 0 would
        // push the first row on to 3.
        std::sort(adds.begin(), adds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [at, o] : adds)
            applied.insert(at, o);
        EXPECT_EQ(applied, m.objects()) << "reports applied to the old list give the new list";
    }

    // The list as it stood at will-change. It also keeps the old objects alive while the reports
    // are checked.
    QList<ObjectPtr> before;
    std::vector<qsizetype> deleted;
    std::vector<std::pair<qsizetype, ObjectPtr>> inserted;
    std::vector<std::pair<qsizetype, std::pair<qsizetype, ObjectPtr>>> moved;
    QSet<const ManagedObject*> updated;
    // Batches begun since the test last set this to zero.
    int batches = 0;
};

using MonitorTest = StoreFixture;

// Five lists watch the same store through 90 random commits. After each commit a list is held
// against a fresh fetch, while its checker tests the reports that led there.
TEST_F(MonitorTest, ReportedChangesTurnTheOldListIntoTheNewOneForRandomBatches) {
    // The fixed seed gives the same rounds on each run, so the round number in a failure's trace
    // can be replayed.
    QRandomGenerator random(20240611);
    const Predicate work =
        Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == "work");
    const FetchRequest requests[] = {
        notes(Key(QStringLiteral("is_trash")) == 0,
              {SortDescriptor::asc(QStringLiteral("title"), SortDescriptor::Compare::Localized),
               SortDescriptor::desc(QStringLiteral("is_star"))}),
        notes(work, {SortDescriptor::desc(QStringLiteral("date"))}),
        labels(),
        // Texts in the store's own order: characters past U+FFFF and in the
        // private-use and full-width ranges sort by their UTF-16LE bytes.
        notes(Key(QStringLiteral("is_star")) == 1, {SortDescriptor::asc(QStringLiteral("title"))}),
        notes({}, {SortDescriptor::desc(QStringLiteral("title"), SortDescriptor::Compare::CaseInsensitive),
                   SortDescriptor::asc(QStringLiteral("date"))}),
    };
    // The rounds fetch this label and use it without a null check, so it has to exist before the
    // loop starts.
    ASSERT_OK(stack->perform_sync([](Transaction& t) -> Result<void> {
        t.create(QStringLiteral("VDLLabel"))->set_value(QStringLiteral("unique_name"), "work");
        return {};
    }));
    // Kept side by side: checkers[m] observes monitors[m]. The vector also owns the checkers,
    // which the monitors hold weakly.
    std::vector<std::shared_ptr<ListMonitor>> monitors;
    std::vector<std::shared_ptr<BatchChecker>> checkers;
    for (const FetchRequest& r : requests) {
        monitors.push_back(stack->monitor_list(r));
        checkers.push_back(std::make_shared<BatchChecker>());
        monitors.back()->add_observer(checkers.back());
    }

    // The words collide on purpose: apple and APPLE differ only in case, and repeated draws give
    // equal titles. U+0100 is stored as the bytes 00 01 and U+00FF as FF 00, so in byte order
    // U+0100 comes first although its code point is higher.
    const QStringList words{QStringLiteral("apple"),
                            QStringLiteral("Banana"),
                            QStringLiteral("cherry"),
                            QStringLiteral("Äpfel"),
                            QStringLiteral("date"),
                            QStringLiteral("\U0001D49C"),
                            QStringLiteral("\uFF21b"),
                            QStringLiteral("\u0100"),
                            QStringLiteral("\u00FF"),
                            QStringLiteral("APPLE"),
                            QString()};
    for (int round = 0; round < 90; ++round) {
        SCOPED_TRACE(round);
        // Holds ids and not pointers, because the transaction works on its own objects while the
        // monitors list those of the main context.
        QSet<ObjectID> changed;
        auto done = stack->perform_sync([&](Transaction& t) -> Result<void> {
            auto all = t.fetch_all(notes()).value();
            auto label = t.fetch_one(labels()).value();
            // Now and then a commit that changes many records at once, or
            // renames the label the second list reads.
            if (round % 15 == 14) {
                // Reached in rounds 14, 29, 44, 59, 74 and 89. This test comes before the one for
                // renames, so rounds 29, 59 and 89 change stars and rename nothing.
                for (const ObjectPtr& n : all) {
                    n->set_value(QStringLiteral("is_star"), int(random.bounded(2)));
                    // Recorded even when the draw gives the note the star value it had: a written
                    // record is expected to be reported, whether or not the value differs.
                    changed.insert(n->object_id());
                }
                return {};
            }
            if (round % 10 == 9) {
                // Renames take turns, in rounds 9, 19, 39, 49, 69 and 79. Away from "work" the
                // second list loses its rows at once, and back to it they return. Just the label's
                // id is recorded, since the notes themselves are not written.
                const bool is_work =
                    label->value_for_key(QStringLiteral("unique_name")).to_string() == "work";
                label->set_value(QStringLiteral("unique_name"), is_work ? "home" : "work");
                changed.insert(label->object_id());
                return {};
            }
            // One to eight operations share a commit, so a note can be created, edited and deleted
            // before the monitors hear of it.
            const int operations = 1 + int(random.bounded(8));
            for (int k = 0; k < operations; ++k) {
                // With no notes left, creating one is the sole choice, because the index drawn
                // below needs a list that is not empty.
                const int kind = all.isEmpty() ? 0 : int(random.bounded(6));
                if (kind == 0) {
                    auto n = t.create(QStringLiteral("VDLNote"));
                    n->set_value(QStringLiteral("title"), words[random.bounded(words.size())]);
                    // Five possible dates make ties common, so the lists sorted by date are also
                    // checked for how they order equal rows.
                    n->set_value(QStringLiteral("date"), Date(random.bounded(5)));
                    // A new note can be picked by later operations of the same commit. Its id is
                    // not recorded here: it was in no old list, so it must come as an insert and
                    // not as an update.
                    all.append(n);
                    continue;
                }
                const qsizetype i = random.bounded(all.size());
                ObjectPtr n = all[i];
                switch (kind) {
                case 1:
                    // Asked before the deletion, while the link can still be seen. The deleted
                    // note's own id is not needed, as it is in no fresh list.
                    if (n->objects_for_key(QStringLiteral("labels")).contains(label))
                        changed.insert(label->object_id()); // the link goes on both sides
                    t.delete_object(n);
                    // Keeps the operations that follow from picking a deleted note.
                    all.removeAt(i);
                    // Goes on with the next operation of the for loop, past the line after the
                    // switch that records the note as changed.
                    continue;
                case 2:
                    n->set_value(QStringLiteral("title"), words[random.bounded(words.size())]);
                    break;
                case 3:
                    n->set_value(QStringLiteral("is_star"), int(random.bounded(2)));
                    // Both values decide membership: is_trash of the first two-key list, is_star
                    // of the starred one. A single edit can thus insert into one list and delete
                    // from another.
                    n->set_value(QStringLiteral("is_trash"), int(random.bounded(2)));
                    break;
                case 4:
                    if (random.bounded(2))
                        label->add_object(QStringLiteral("notes"), n);
                    else
                        label->remove_object(QStringLiteral("notes"), n);
                    // Linking writes both sides, so the label is recorded here and the note after
                    // the switch. That holds too when the draw adds a link that is there already
                    // or removes one that is not.
                    changed.insert(label->object_id());
                    break;
                default:
                    // No filter or sort order written out above reads editor, so this change
                    // should give an update where the note is listed, without moving it.
                    n->set_value(QStringLiteral("editor"), QStringLiteral("e%1").arg(round));
                    break;
                }
                changed.insert(n->object_id());
            }
            return {};
        });
        ASSERT_OK(done);
        for (std::size_t m = 0; m < monitors.size(); ++m) {
            SCOPED_TRACE(m);
            // The fetch runs on the same context as the monitor, which keeps one object per
            // record, so the comparison covers identity and order as well as content.
            const auto fresh = fetch(monitors[m]->request());
            EXPECT_EQ(monitors[m]->objects(), fresh) << "the monitor's list is a fresh fetch";
            // Every changed record in both lists is reported updated, and only those.
            if (checkers[m]->batches > 0) {
                // Looked at only after a batch in this round; otherwise before and updated would
                // still hold what an earlier round left. A row new to the list must not count as
                // updated, even if its id is among the changed ones.
                for (const ObjectPtr& o : fresh) {
                    const bool in_both = checkers[m]->before.contains(o);
                    EXPECT_EQ(checkers[m]->updated.contains(o.get()),
                              in_both && changed.contains(o->object_id()))
                        << o->description().toStdString();
                }
            }
        }
        // Only the count needs resetting, since the next will-change empties the logs.
        for (const auto& c : checkers)
            c->batches = 0;
    }
    EXPECT_GT(monitors[0]->count(), 3) << "the rounds left something to look at";
}

// Neither a record of another entity nor an empty transaction may start a batch. The note added at
// the end proves that the checker was attached, so the zero before it means something.
TEST_F(MonitorTest, ACommitThatCannotChangeTheListReportsNothing) {
    make_notes({QStringLiteral("a")});
    auto monitor = stack->monitor_list(notes());
    auto checker = std::make_shared<BatchChecker>();
    monitor->add_observer(checker);
    ASSERT_OK(stack->perform_sync([](Transaction& t) -> Result<void> {
        t.create(QStringLiteral("VDLLabel"));
        return {};
    }));
    make_notes({}); // an empty transaction
    EXPECT_EQ(checker->batches, 0);
    make_notes({QStringLiteral("b")});
    EXPECT_EQ(checker->batches, 1);
}

// The first request matches one note and the second both, so the counts in the log tell which list
// was in place: the old one at will-refetch, the new one at did-refetch.
TEST_F(MonitorTest, RefetchReplacesTheListWithoutObjectReports) {
    make_notes({QStringLiteral("a"), QStringLiteral("b")});
    auto monitor = stack->monitor_list(notes(Key(QStringLiteral("title")) == "a"));
    struct Log : ListObserver {
        QStringList events;
        void list_will_refetch(ListMonitor& m) override {
            events << QStringLiteral("will:%1").arg(m.count());
        }
        void list_did_refetch(ListMonitor& m) override { events << QStringLiteral("did:%1").arg(m.count()); }
        // Would add an entry if the refetch were also reported as a change, and the comparison of
        // the whole log would fail.
        void list_will_change(ListMonitor&) override { events << QStringLiteral("change"); }
    };
    auto log = std::make_shared<Log>();
    monitor->add_observer(log);
    monitor->refetch(notes());
    EXPECT_EQ(log->events, (QStringList{QStringLiteral("will:1"), QStringLiteral("did:2")}));
    EXPECT_EQ(titles(monitor->objects()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Looking up a row by its object has to follow the new list too, not just reading by index.
    EXPECT_EQ(monitor->index_of(monitor->objects()[1]), 1);
}

// Without a store the monitor can fetch nothing and holds an error. Adding the store must refetch
// it once, clear the error and leave it following later commits.
TEST_F(MonitorTest, AMonitorMadeBeforeTheStoreStartsWhenItIsAdded) {
    auto early = DataStack::create(model, queues);
    auto monitor = early->monitor_list(notes());
    EXPECT_TRUE(monitor->error().has_value());
    struct Log : ListObserver {
        int refetched = 0;
        void list_did_refetch(ListMonitor&) override { ++refetched; }
    };
    auto log = std::make_shared<Log>();
    monitor->add_observer(log);
    ASSERT_OK(early->add_storage_sync({dir.filePath(QStringLiteral("early.sqlite"))}));
    // Nothing runs the queues in between, so the refetch has to be delivered by the time
    // add_storage_sync returns.
    EXPECT_EQ(log->refetched, 1);
    EXPECT_FALSE(monitor->error().has_value());
    ASSERT_OK(early->perform_sync([](Transaction& t) -> Result<void> {
        t.create(QStringLiteral("VDLNote"));
        return {};
    }));
    EXPECT_EQ(monitor->count(), 1);
}

// A long list on a model whose notes count their objects as they are made:
// the monitor keeps record identities and makes a row's objects when it is
// read, a batch at a time.
class LongListTest : public StoreFixture {
protected:
    // A function's static, so that the factory, which captures nothing, can reach it. It is shared
    // by the tests of this process and has to be reset before counting.
    static int& made() {
        static int count = 0;
        return count;
    }
    // Stands in for the base SetUp without calling it, since the counting factory must be in the
    // model before the stack is created from it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        model = make_model(1, [](ObjectModel& m) {
            m.set_factory(QStringLiteral("VDLNote"), [] {
                ++made();
                return std::make_shared<NoteRecord>();
            });
        });
        stack = DataStack::create(model, queues);
        ASSERT_OK(stack->add_storage_sync({path()}));
        QStringList names;
        // Padding to four digits makes text order equal number order, so a note's number is its
        // row. Without it "note 100" would sort before "note 99".
        for (int i = 0; i < kNotes; ++i)
            names << QStringLiteral("note %1").arg(i, 4, 10, QLatin1Char('0'));
        make_notes(names);
        // Creating the notes ran the factory as well; the tests count from here.
        made() = 0;
    }
    // With 20 rows to a batch, row r lies in the batch that starts at r / 20 * 20: row 530 in
    // 520-539, row 999 in 980-999.
    std::shared_ptr<ListMonitor> by_title() {
        FetchRequest request = notes({}, {SortDescriptor::asc(QStringLiteral("title"))});
        request.batch_size = 20;
        return stack->monitor_list(request);
    }
    static constexpr int kNotes = 1000;
};

TEST_F(LongListTest, ReadingARowMakesOnlyTheObjectsOfItsBatch) {
    auto monitor = by_title();
    EXPECT_EQ(monitor->count(), kNotes);
    EXPECT_EQ(made(), 0) << "the fetch makes no objects";

    // The order of the reads matters, as made_after is a running total. Row 0 is in a third batch
    // and brings it to 60. The indexes -1 and 1000 lie just outside the list: they give a null
    // object and make nothing.
    const struct {
        qsizetype row;
        int made_after; // objects made so far
    } reads[] = {
        {530, 20}, // rows 520-539
        {521, 20}, // the same batch
        {999, 40}, // the last batch
        {0, 60},   {-1, 60}, {kNotes, 60},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.row);
        const ObjectPtr object = monitor->object_at(read.row);
        if (read.row >= 0 && read.row < kNotes) {
            ASSERT_TRUE(object);
            EXPECT_EQ(str(object, "title"), QStringLiteral("note %1").arg(read.row, 4, 10, QLatin1Char('0')));
            EXPECT_EQ(monitor->object_at(read.row), object) << "the same object when read again";
            EXPECT_EQ(monitor->index_of(object), read.row);
        } else {
            EXPECT_FALSE(object);
        }
        EXPECT_EQ(made(), read.made_after);
    }
    // Reading the whole list makes the 940 objects still missing and keeps the 60 there are, so
    // the total is exactly one per note.
    EXPECT_EQ(titles(monitor->objects()).size(), kNotes);
    EXPECT_EQ(made(), kNotes);
}

// One commit deletes, inserts and moves rows in both directions, mostly rows without an object
// yet. The reports must still name the right objects and indexes.
TEST_F(LongListTest, ChangesToRowsNeverReadAreReportedAtTheirIndexes) {
    auto monitor = by_title();
    const ObjectPtr shown = monitor->object_at(0);
    // Held elsewhere, never read through the monitor.
    const ObjectPtr held = fetch(notes(Key(QStringLiteral("title")) == "note 0700")).first();
    // Drops the objects made by the two reads above, so that the count below covers the commit
    // alone.
    made() = 0;

    struct Log : ListObserver {
        QStringList events;
        void list_deleted(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
            deleted = o;
            events << QStringLiteral("deleted %1 %2").arg(str(o, "title")).arg(at.item);
        }
        void list_inserted(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
            events << QStringLiteral("inserted %1 %2").arg(str(o, "title")).arg(at.item);
        }
        void list_moved(ListMonitor&, const ObjectPtr& o, IndexPath from, IndexPath to) override {
            events << QStringLiteral("moved %1 %2>%3").arg(str(o, "title")).arg(from.item).arg(to.item);
        }
        void list_updated(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
            events << QStringLiteral("updated %1 %2").arg(str(o, "title")).arg(at.item);
        }
        // Keeps the reported object beyond the callback, to compare it with held once the commit
        // is done.
        ObjectPtr deleted;
    };
    auto log = std::make_shared<Log>();
    monitor->add_observer(log);
    ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
        t.delete_object(t.edit(held));
        // Sorts right after "note 0300". One row moves to the front and the old first row leaves
        // it, so "note 0300" stays at 300 and the new note gets 301.
        t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), "note 0300a");
        // The first row goes to the end, and a row never read moves up.
        t.edit(shown)->set_value(QStringLiteral("title"), "note 9999");
        t.edit(fetch(notes(Key(QStringLiteral("title")) == "note 0900")).first())
            ->set_value(QStringLiteral("title"), "note 0000");
        return {};
    }));
    // Deletions and updates use old indexes, insertions new ones, and moves one of each. Moves
    // come in the order of their targets, updates in the order of their old rows. The titles are
    // the new ones already, though the indexes of an update still count in the old list.
    EXPECT_EQ(log->events,
              (QStringList{QStringLiteral("deleted note 0700 700"), QStringLiteral("inserted note 0300a 301"),
                           QStringLiteral("moved note 0000 900>0"), QStringLiteral("moved note 9999 0>999"),
                           QStringLiteral("updated note 9999 0"), QStringLiteral("updated note 0000 900")}));
    EXPECT_EQ(log->deleted, held) << "the deleted record's object is the one held elsewhere";
    EXPECT_LT(made(), 40) << "the commit made the reported rows' objects, not the list's";
    EXPECT_EQ(str(monitor->object_at(999), "title"), QStringLiteral("note 9999"));
    // The object read at row 0 before the commit has moved with its record to the last row and was
    // not made again.
    EXPECT_EQ(monitor->object_at(999), shown);
    EXPECT_EQ(str(monitor->object_at(301), "title"), QStringLiteral("note 0300a"));
    EXPECT_EQ(titles(monitor->objects()), titles(fetch(monitor->request())));
}

// The virtual-machine steps SQLite runs on every connection opened while a
// test holds one of these: what a commit made SQLite read.
class SqliteSteps {
public:
    // SQLite calls a registered function on each connection opened from then on, so this has to
    // come before the store is opened. The cast is needed because the interface takes a function
    // without parameters.
    SqliteSteps() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&count_on)); }
    // Stops the counting for connections opened later. Those already open keep their handler,
    // which is harmless to this object's end because it touches nothing but the static counter.
    ~SqliteSteps() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&count_on)); }
    // A copy's destructor would cancel the registration while the first object still needs it.
    SqliteSteps(const SqliteSteps&) = delete;
    SqliteSteps& operator=(const SqliteSteps&) = delete;
    // The total over the counted connections. It is not reset, so a test takes the difference of
    // two readings.
    static std::int64_t now() { return steps().load(); }

private:
    // Atomic, because the handler runs on whichever thread is using the connection.
    static std::atomic<std::int64_t>& steps() {
        static std::atomic<std::int64_t> count{0};
        return count;
    }
    static int count_on(sqlite3* db, const char**, const sqlite3_api_routines*) {
        // An interval of 1 asks for a call at each virtual-machine instruction, the finest count
        // the interface offers.
        sqlite3_progress_handler(
            db, 1,
            [](void*) {
                ++steps();
                // Anything but zero would make SQLite interrupt the running statement.
                return 0;
            },
            nullptr);
        // An error here would make the opening of the connection fail.
        return SQLITE_OK;
    }
};

// A label's long list, as the note list shows one: its notes outside the
// Trash, newest first. A commit that files a new note under the label (and
// so changes the label too) places that note without reading the label's
// other notes.
class LabelListTest : public StoreFixture {
protected:
    // Files 3000 notes under "work", dated 0, 10, 20 and so on up to 29990. "home" gets none, so a
    // note filed there can be told apart from one that belongs to the list.
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_OK(stack->perform_sync([](Transaction& t) -> Result<void> {
            auto work = t.create(QStringLiteral("VDLLabel"));
            work->set_value(QStringLiteral("unique_name"), "work");
            t.create(QStringLiteral("VDLLabel"))->set_value(QStringLiteral("unique_name"), "home");
            for (int i = 0; i < kNotes; ++i) {
                auto note = t.create(QStringLiteral("VDLNote"));
                note->set_value(QStringLiteral("title"), QStringLiteral("note %1").arg(i));
                note->set_value(QStringLiteral("date"), Date(10.0 * i));
                work->add_object(QStringLiteral("notes"), note);
            }
            return {};
        }));
    }
    static constexpr int kNotes = 3000;
    // The test framework constructs the fixture with its members before it calls SetUp, which puts
    // the registration ahead of the connections opened there.
    SqliteSteps steps; // before the fixture's store opens its connections
};

TEST_F(LabelListTest, ANewNoteFiledUnderTheLabelIsPlacedWithoutReadingTheList) {
    FetchRequest request =
        notes(Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == "work") &&
                  Key(QStringLiteral("is_trash")) == 0,
              {SortDescriptor::desc(QStringLiteral("date"))});
    request.batch_size = 20;
    auto monitor = stack->monitor_list(request);
    ASSERT_EQ(monitor->count(), kNotes);
    // The newest of the first notes, dated 29990. Reading it makes the objects of the first batch,
    // which must survive the inserts.
    const ObjectPtr shown = monitor->object_at(0);
    // Every report, by kind; none reads the list, as a window would not.
    struct Log : ListObserver {
        QStringList events;
        void list_deleted(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
            events << QStringLiteral("deleted %1 %2").arg(str(o, "title")).arg(at.item);
        }
        void list_inserted(ListMonitor&, const ObjectPtr& o, IndexPath at) override {
            events << QStringLiteral("inserted %1 %2").arg(str(o, "title")).arg(at.item);
        }
        void list_moved(ListMonitor&, const ObjectPtr& o, IndexPath, IndexPath) override {
            events << QStringLiteral("moved %1").arg(str(o, "title"));
        }
        void list_updated(ListMonitor&, const ObjectPtr& o, IndexPath) override {
            events << QStringLiteral("updated %1").arg(str(o, "title"));
        }
    };
    auto log = std::make_shared<Log>();
    monitor->add_observer(log);

    // The rows build on each other: "oldest" lands at 3002 because the 3000 notes and the two
    // added before it are listed. The last two have the newest dates of all, so if they were
    // listed by mistake they would show up at 0.
    const struct {
        const char* title;
        double date;
        const char* label; // the label the new note is filed under
        int trash;
        const char* expected; // the insertion reported, or nothing
    } rows[] = {
        {"newest", 1e6, "work", 0, "inserted newest 0"},
        // Between the notes dated 14990 and 15000: after the 1,500 newer
        // ones and the note above.
        {"middle", 14995.0, "work", 0, "inserted middle 1501"},
        {"oldest", -1.0, "work", 0, "inserted oldest 3002"},
        {"in the Trash", 2e6, "work", 1, nullptr},
        {"elsewhere", 3e6, "home", 0, nullptr},
    };
    int listed = kNotes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        log->events.clear();
        // The span covers the label's fetch, the write, the commit and the placing in the monitor.
        const std::int64_t before = SqliteSteps::now();
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            auto label = t.fetch_one(labels(Key(QStringLiteral("unique_name")) == row.label));
            if (!label)
                return label.error();
            auto note = t.create(QStringLiteral("VDLNote"));
            note->set_value(QStringLiteral("title"), row.title);
            note->set_value(QStringLiteral("date"), Date(row.date));
            note->set_value(QStringLiteral("is_trash"), row.trash);
            label.value()->add_object(QStringLiteral("notes"), note);
            // The label's own values change with it, as its count does.
            label.value()->set_value(QStringLiteral("order"), listed);
            return {};
        }));
        const std::int64_t read = SqliteSteps::now() - before;
        // Going through the label's notes would take at least one step for each, so fewer than
        // 3000 steps rules that out.
        EXPECT_LT(read, kNotes) << "the commit and its placing read the label's notes";
        // Only a row that is expected in the list raises the count, which the next rows are
        // checked against.
        if (row.expected)
            ++listed;
        // The whole log is compared, so a stray update or move of the other notes, set off by the
        // change to their label, would fail here as well.
        EXPECT_EQ(log->events, row.expected ? QStringList{QLatin1StringView(row.expected)} : QStringList());
        EXPECT_EQ(monitor->count(), listed);
    }
    // "newest" went in above it and the other two below, so the row that was first is now second.
    EXPECT_EQ(monitor->object_at(1), shown) << "the objects made stay with their rows";
    EXPECT_EQ(titles(monitor->objects()), titles(fetch(request)));
}

// A list fetched again between a commit and its delivery holds the commit's
// new note already: placing it must not list it twice.
TEST_F(LabelListTest, ANoteListedBeforeItsCommitArrivesIsNotListedAgain) {
    const FetchRequest request =
        notes(Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == "work"),
              {SortDescriptor::desc(QStringLiteral("date"))});
    auto monitor = stack->monitor_list(request);
    auto checker = std::make_shared<BatchChecker>();
    monitor->add_observer(checker);
    bool stored = false;
    // Queued and not waited for, so that the test can run the store's half and the main half by
    // hand and act between them.
    stack->perform(
        [](Transaction& t) -> Result<void> {
            auto label = t.fetch_one(labels(Key(QStringLiteral("unique_name")) == "work"));
            if (!label)
                return label.error();
            auto note = t.create(QStringLiteral("VDLNote"));
            note->set_value(QStringLiteral("title"), "early");
            note->set_value(QStringLiteral("date"), Date(1e6));
            label.value()->add_object(QStringLiteral("notes"), note);
            return {};
        },
        [&] { stored = true; }, [](const Error& e) { ADD_FAILURE() << e.description.toStdString(); });
    // Commits the note but leaves its delivery waiting on the main queue. The refetch that follows
    // falls into that gap.
    queues->run_store();
    monitor->refetch(request);
    // Proves that the gap was hit: the list has the note before the commit's delivery has run.
    ASSERT_EQ(monitor->count(), kNotes + 1);
    queues->run_main();
    ASSERT_TRUE(stored);
    // Still 3001; a second listing of the same note would make it 3002.
    EXPECT_EQ(monitor->count(), kNotes + 1);
    EXPECT_EQ(titles(monitor->objects()), titles(fetch(request)));
}

// Writes the calls down as text, so that a single comparison covers their number, order and keys.
struct ObjectLog : ObjectObserver {
    QStringList events;
    void object_will_update(ObjectMonitor&, const ObjectPtr&) override { events << QStringLiteral("will"); }
    void object_did_update(ObjectMonitor&, const ObjectPtr&, const QSet<QString>& keys) override {
        // A QSet has no fixed order, so the keys are sorted to give the same text on each run.
        QStringList sorted(keys.begin(), keys.end());
        sorted.sort();
        events << QStringLiteral("did:") + sorted.join(u',');
    }
    void object_did_delete(ObjectMonitor&, const ObjectPtr& o) override {
        // Reads the title during the call, so the object must still have its values when its
        // deletion is reported.
        events << QStringLiteral("deleted:") + str(o, "title");
    }
};

TEST_F(MonitorTest, AnObjectMonitorReportsTheKeysEachCommitWroteAndTheDeletion) {
    make_notes({QStringLiteral("watched"), QStringLiteral("other")});
    auto note = fetch(notes(Key(QStringLiteral("title")) == "watched")).first();
    auto other = fetch(notes(Key(QStringLiteral("title")) == "other")).first();
    auto monitor = stack->monitor_object(note);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->object(), note);
    auto log = std::make_shared<ObjectLog>();
    monitor->add_observer(log);
    // Makes one commit per call and takes the note into the transaction for editing, even if f
    // then leaves it alone.
    auto change = [&](const std::function<void(Transaction&, const ObjectPtr&)>& f) {
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            f(t, t.edit(note));
            return {};
        }));
    };
    // Moves the clock on from the note's creation, so that a refreshed update_date differs from
    // the first one.
    clock.advance_seconds(10);
    change([](Transaction&, const ObjectPtr& n) { n->set_value(QStringLiteral("editor"), "E"); });
    change([](Transaction&, const ObjectPtr& n) { n->set_value(QStringLiteral("title"), "renamed"); });
    change([](Transaction& t, const ObjectPtr& n) {
        t.create(QStringLiteral("VDLLabel"))->add_object(QStringLiteral("notes"), n);
    });
    // Writes the other note only. Taking the watched one into the transaction without writing to
    // it must not be reported.
    change([&](Transaction& t, const ObjectPtr&) { t.edit(other)->set_value(QStringLiteral("title"), "x"); });
    change([](Transaction& t, const ObjectPtr& n) { t.delete_object(n); });
    // The editor change comes alone, while a new title or label brings update_date with it. The
    // commit to the other note leaves no trace, and a deletion is reported without a "will" before
    // it.
    EXPECT_EQ(log->events,
              (QStringList{QStringLiteral("will"), QStringLiteral("did:editor"), QStringLiteral("will"),
                           QStringLiteral("did:title,update_date"), QStringLiteral("will"),
                           QStringLiteral("did:labels,update_date"), QStringLiteral("deleted:renamed")}));
    EXPECT_TRUE(monitor->is_deleted());
    EXPECT_EQ(str(note, "title"), QStringLiteral("renamed")) << "the record stays readable";
}

TEST_F(MonitorTest, ObserversRemovedOrDestroyedAreNotToldAgain) {
    make_notes({QStringLiteral("a")});
    auto monitor = stack->monitor_list(notes());
    struct SelfRemoving : ListObserver {
        int told = 0;
        void list_will_change(ListMonitor& m) override {
            ++told;
            // Removes the observer while the monitor is in the middle of telling its observers. It
            // must not get the did-change of the same batch either, which is why told stays at 1
            // and does not reach 2.
            m.remove_observer(this);
        }
        void list_did_change(ListMonitor&) override { ++told; }
    };
    auto self_removing = std::make_shared<SelfRemoving>();
    auto dropped = std::make_shared<BatchChecker>();
    monitor->add_observer(self_removing);
    monitor->add_observer(dropped);
    std::weak_ptr<BatchChecker> weak = dropped;
    // Gives up the last owner while the observer is still registered, so the two commits below
    // have to pass over an entry whose object is gone.
    dropped.reset();
    EXPECT_TRUE(weak.expired()) << "monitors hold observers weakly";
    make_notes({QStringLiteral("b")});
    make_notes({QStringLiteral("c")});
    EXPECT_EQ(self_removing->told, 1);
    EXPECT_EQ(monitor->count(), 3);
}

} // namespace
} // namespace store_test
