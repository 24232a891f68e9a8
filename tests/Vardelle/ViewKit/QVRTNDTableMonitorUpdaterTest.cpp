// The list monitor updater over a real monitor: one batch per change of
// each linked monitor, every update kept, the owner told at each step, and
// reports that belong to no batch dropped.
#include "Vardelle/ViewKit/QVRTNDTableMonitorUpdater.h"

#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Vardelle/ViewKit/NoteTableSupport.h"

using namespace viewkit_test;

namespace {

// An owner that keeps what it was told.
class Owner : public QVRTNDTableMonitorUpdaterProtocol {
public:
    // The name is a plain field so that a test can change it while a change is being reported. A
    // batch carries the name as its guid.
    QString name = QStringLiteral("notes");
    QStringList told;
    // Shared ownership keeps each batch readable after the updater has taken it out of its own
    // list.
    std::vector<std::shared_ptr<QVRTNDSingleTableUpdater>> batches;
    // Runs at the end of object_inserted, while the change is still being reported; left empty,
    // nothing runs.
    std::function<void()> on_object_inserted;

    QString updater_name() override { return name; }
    void batch_began(QVRTNDTableMonitorUpdater&) override { told << QStringLiteral("began"); }
    void object_inserted(QVRTNDTableMonitorUpdater& updater, QVRTNDSingleTableUpdater& batch) override {
        told << QStringLiteral("object_inserted");
        // The batch arrives as a plain reference, so the shared pointer to the same object is
        // looked up by address among the open ones. Keeping that pointer lets the tests see what
        // is added to the batch later.
        auto it = std::find_if(updater.updaters.begin(), updater.updaters.end(),
                               [&](const auto& b) { return b.get() == &batch; });
        // A batch that is not among the open ones is copied instead, and the copy holds only what
        // the batch had at this moment.
        batches.push_back(it != updater.updaters.end() ? *it
                                                       : std::make_shared<QVRTNDSingleTableUpdater>(batch));
        if (on_object_inserted)
            on_object_inserted();
    }
    void changes_applied(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) override {
        told << QStringLiteral("changes_applied");
    }
    void reload() override { told << QStringLiteral("reload"); }
};

class UpdaterTest : public NoteTableTest {
protected:
    void SetUp() override {
        NoteTableTest::SetUp();
        make_notes(0, 100);
        show(); // the controller's own updater is not the one under test
        monitor =
            stack->monitor_list(store_test::notes({}, {plat::SortDescriptor::asc(QStringLiteral("title"))}));
        updater = std::make_shared<QVRTNDTableMonitorUpdater>(notes->table_view());
        // Section 3 goes into every index path of this link, so a lost or defaulted section would
        // show up in the expected paths.
        updater->add_monitor(monitor, owner, 3);
    }
    void TearDown() override {
        // The animation starts on the next turn, so the queue is drained before the clock moves
        // past it; the base fixture is torn down only after that.
        drain();
        advance(1);
        NoteTableTest::TearDown();
    }

    void retitle(int row, const QString& title) {
        // The object is fetched before the transaction opens, because the row means a place in the
        // list before the change.
        auto note = monitor->object_at(row);
        // Title is the sort key of this monitor, so a new title can move the row, whereas the
        // snippet that touch() sets leaves it in place.
        change([&](plat::Transaction& t) { t.edit(note)->set_value(QStringLiteral("title"), title); });
    }
    void touch(int row) {
        auto note = monitor->object_at(row);
        change([&](plat::Transaction& t) {
            t.edit(note)->set_value(QStringLiteral("snippet"), QStringLiteral("x"));
        });
    }

    std::shared_ptr<plat::ListMonitor> monitor;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<QVRTNDTableMonitorUpdater> updater;
};

} // namespace

TEST_F(UpdaterTest, OneChangeIsOneBatchWithItsPlacesInTheLinksSection) {
    // Held from before the change, since afterwards this note is at row 0 and row 99 belongs to
    // another one.
    auto last = monitor->object_at(99);
    change([&](plat::Transaction& t) {
        t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), QStringLiteral("note 0050a"));
        t.delete_object(t.edit(monitor->object_at(10)));
        t.edit(last)->set_value(QStringLiteral("title"), QStringLiteral("a first"));
    });
    EXPECT_EQ(owner->told, (QStringList{"began", "object_inserted"})) << "applied, the animation still runs";
    ASSERT_EQ(owner->batches.size(), 1u);
    const auto& batch = *owner->batches.front();
    EXPECT_EQ(batch.guid, QStringLiteral("notes"));
    EXPECT_EQ(batch.section, 3);
    ASSERT_EQ(batch.to_delete.size(), 1u);
    // Deletions count in the list before the change: "note 0010" stood at row 10, whatever is
    // inserted or moved above it in the same change.
    EXPECT_EQ(batch.to_delete.front().index_path, (plat::IndexPath{3, 10}));
    ASSERT_EQ(batch.to_insert.size(), 1u);
    // After "a first", notes 0 to 9 and 11 to 50: a row of the list after the change.
    EXPECT_EQ(batch.to_insert.front().index_path, (plat::IndexPath{3, 51}));
    ASSERT_EQ(batch.to_move.size(), 1u);
    EXPECT_EQ(batch.to_move.front().object, last);
    // A move uses both numberings: 99 is the row in the old list, 0 the row in the new one, where
    // "a first" sorts before every "note".
    EXPECT_EQ(batch.to_move.front().index_path, (plat::IndexPath{3, 99}));
    EXPECT_EQ(batch.to_move.front().to_index_path, (plat::IndexPath{3, 0}));
    EXPECT_TRUE(updater->updaters.empty()) << "the batch is no longer open";

    // The end is reported only once the animation is over, which takes a turn to start it and a
    // second of clock time to finish it.
    drain();
    advance(1);
    EXPECT_EQ(owner->told.last(), QStringLiteral("changes_applied"));
}

TEST_F(UpdaterTest, UpdatesAreKeptForEveryRowAndEndAtOnce) {
    touch(2);  // visible
    touch(15); // placed below the visible rows
    touch(90); // far below
    // Nothing is drained or advanced here: three separate changes give three complete batches,
    // because an update in place has no animation to wait for.
    EXPECT_EQ(owner->told, (QStringList{"began", "object_inserted", "changes_applied"} +
                            QStringList{"began", "object_inserted", "changes_applied"} +
                            QStringList{"began", "object_inserted", "changes_applied"}));
    ASSERT_EQ(owner->batches.size(), 3u);
    // Even row 90, which is far beyond the placed row views, has its update in the batch, so an
    // owner can rely on hearing of rows that are not on screen.
    for (const auto& batch : owner->batches)
        EXPECT_EQ(batch->to_reload.size(), 1u);
}

TEST_F(UpdaterTest, ANameChangedDuringAChangeStillEndsTheBatch) {
    // The owner goes over to another list while the change is reported.
    owner->on_object_inserted = [&] { owner->name = QStringLiteral("another label"); };
    const auto shown_before = notes->table_view()->number_of_rows;
    retitle(50, QStringLiteral("a first"));
    EXPECT_EQ(owner->told, (QStringList{"began", "object_inserted", "changes_applied"})) << "told at once";
    EXPECT_TRUE(updater->updaters.empty()) << "nothing stays behind";
    EXPECT_EQ(notes->table_view()->number_of_rows, shown_before);
}

TEST_F(UpdaterTest, ReportsOutsideABatchOrFromAnUnlinkedMonitorAreDropped) {
    // This monitor was never passed to add_monitor, so its whole sequence of reports must leave no
    // batch and no word to the owner.
    auto other = stack->monitor_list(store_test::notes());
    const auto note = monitor->object_at(0);
    updater->list_inserted(*monitor, note, {0, 0}); // no will-change first
    updater->list_will_change(*other);
    updater->list_deleted(*other, note, {0, 0});
    updater->list_did_change(*other);
    EXPECT_TRUE(updater->updaters.empty());
    EXPECT_TRUE(owner->told.isEmpty());

    // A change whose did-change report never came is dropped by the next.
    updater->list_will_change(*monitor);
    // Gives the unfinished batch some content, so that the check below can tell a fresh batch from
    // the old one carried on.
    updater->list_deleted(*monitor, note, {0, 0});
    updater->list_will_change(*monitor);
    ASSERT_EQ(updater->updaters.size(), 1u);
    EXPECT_TRUE(updater->updaters.front()->to_delete.empty());
}

TEST_F(UpdaterTest, ARefetchReloadsAndLeavesOpenBatchesAlone) {
    // Opens a batch by hand so that the refetch happens in the middle of a change; the owner hears
    // of the reload and the one batch stays open.
    updater->list_will_change(*monitor);
    monitor->refetch(store_test::notes(plat::Key(QStringLiteral("title")) == "note 0001"));
    EXPECT_EQ(owner->told, (QStringList{"began", "reload"}));
    EXPECT_EQ(updater->updaters.size(), 1u);
}

TEST_F(UpdaterTest, AGoneUpdaterNoLongerObserves) {
    // The weak pointer expires only if neither the monitor nor the owner holds a strong reference
    // to the updater.
    std::weak_ptr<QVRTNDTableMonitorUpdater> gone = updater;
    updater.reset();
    EXPECT_TRUE(gone.expired());
    touch(2);
    EXPECT_TRUE(owner->told.isEmpty());
}
