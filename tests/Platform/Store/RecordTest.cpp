// Records: insert stamps, the update-date rule built on willSave, typed
// values, identity per context and relationships kept in step both ways.
#include "StoreTestSupport.h"

#include "Platform/Store/StoreError.h"
#include "tests/Support/ResultAssertions.h"

namespace store_test {
namespace {

using RecordTest = StoreFixture;

TEST_F(RecordTest, InsertStampsTheRecordOnce) {
    make_notes({QStringLiteral("a")});
    auto all = fetch(notes());
    ASSERT_EQ(all.size(), 1);
    // The cast succeeds only if the model's factory made the object; a plain ManagedObject would
    // give null.
    auto note = std::dynamic_pointer_cast<NoteRecord>(all.first());
    ASSERT_TRUE(note) << "the entity's record class makes its objects";
    EXPECT_TRUE(is_canonical_uuid(note->zguid()));
    EXPECT_EQ(note->value_for_key(QStringLiteral("versionx")), Value(1));
    EXPECT_EQ(note->value_for_key(QStringLiteral("create_date")).to_date(), Date(1000));
    EXPECT_EQ(note->update_date(), Date(1000));
    EXPECT_EQ(note->value_for_key(QStringLiteral("is_star")), Value(0)) << "model default";
    EXPECT_TRUE(note->value_for_key(QStringLiteral("snippet")).is_null());
    // A stamp written as an ordinary change would have called for another run, and two calls would
    // be on record.
    ASSERT_EQ(will_save_calls().size(), 1u) << "the primitive stamp does not run willSave again";
}

// One note saved at t=1000; the clock moves to 2000; the row's change is
// saved; the update date must be what the rule says.
TEST_F(RecordTest, WillSaveRefreshesTheUpdateDateByTheRule) {
    // The three dates differ so that a result shows where it came from: saved from the insert,
    // later from a refresh at the second save, and remote from the value set by hand.
    const Date saved(1000), later(2000), remote(1234.5);
    struct Row {
        const char* name;
        std::function<void(ManagedObject&, Transaction&)> change;
        Date expected;
    } rows[] = {
        {"editor only keeps it",
         [](ManagedObject& n, Transaction&) { n.set_value(QStringLiteral("editor"), "E1"); }, saved},
        {"is_new only keeps it",
         [](ManagedObject& n, Transaction&) { n.set_value(QStringLiteral("is_new"), false); }, saved},
        {"editor and is_new keep it",
         [](ManagedObject& n, Transaction&) {
             // Setting several exempt keys together must be judged like setting one; the next row
             // adds a key that is not exempt and expects the refresh.
             n.set_value(QStringLiteral("editor"), "E1");
             n.set_value(QStringLiteral("is_new"), true);
         },
         saved},
        {"editor and title refresh it",
         [](ManagedObject& n, Transaction&) {
             n.set_value(QStringLiteral("editor"), "E1");
             n.set_value(QStringLiteral("title"), "t");
         },
         later},
        {"a set update_date is kept exactly",
         [&](ManagedObject& n, Transaction&) {
             n.set_value(QStringLiteral("title"), "from elsewhere");
             n.set_value(QStringLiteral("update_date"), remote);
         },
         remote},
        {"update_date set to the value it had still counts as set",
         [&](ManagedObject& n, Transaction&) {
             // The title alone would move the date to 2000. Writing back the old date keeps it at
             // 1000, so what counts is that the key was set and not that its value differs.
             n.set_value(QStringLiteral("title"), "x");
             n.set_value(QStringLiteral("update_date"), saved);
         },
         saved},
        {"a new label refreshes it",
         [](ManagedObject& n, Transaction& t) {
             // The note is not written directly: its labels change as the inverse of the label's
             // notes, and that has to count as a change to the note.
             t.create(QStringLiteral("VDLLabel"))->add_object(QStringLiteral("notes"), n.shared_from_this());
         },
         later},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier passes leave the clock at 2000 and their notes in the store, so it goes back to
        // 1000 before the next note is stamped.
        clock.set_wall_seconds(1000);
        make_notes({QStringLiteral("n")});
        const auto note = fetch(notes()).last();
        clock.set_wall_seconds(2000);
        auto done = stack->perform_sync([&](Transaction& t) -> Result<void> {
            row.change(*t.edit(note), t);
            return {};
        });
        ASSERT_OK(done);
        // The object was fetched before the commit and is not fetched again, so this also checks
        // that a commit brings the main context's objects up to date.
        EXPECT_EQ(std::dynamic_pointer_cast<BaseRecord>(note)->update_date(), row.expected);
    }
}

TEST_F(RecordTest, DeletionRunsWillSaveWithoutStamping) {
    make_notes({QStringLiteral("gone")});
    const auto note = fetch(notes()).first();
    // Read before the deletion, to recognise the record in the hook's log afterwards.
    const QString zguid = str(note, "zguid");
    // The insert ran the hook too; without this the log would hold two calls.
    will_save_calls().clear();
    auto done = stack->perform_sync([&](Transaction& t) -> Result<void> {
        t.delete_object(t.edit(note));
        return {};
    });
    ASSERT_OK(done);
    ASSERT_EQ(will_save_calls().size(), 1u);
    EXPECT_EQ(will_save_calls()[0].zguid, zguid);
    EXPECT_TRUE(will_save_calls()[0].deleted);
    EXPECT_FALSE(will_save_calls()[0].stamped);
    EXPECT_TRUE(fetch(notes()).isEmpty());
    // The object held by the test outlives its record, but is marked as deleted and cut off from
    // its context.
    EXPECT_TRUE(note->isDeleted());
    EXPECT_FALSE(note->has_context());
}

// A hook's own changes join the save and run the hook again until it
// settles; one that never settles fails the save, which then keeps nothing.
class Counter : public ManagedObject {
public:
    // Static because the factory makes the objects without arguments. It applies to all Counter
    // objects, so a test sets it before it inserts.
    static inline int settle_at = 0;
    // Raises n by one per run. With settle_at 3 and n starting at 0, three runs change it to 1, 2
    // and 3, and a fourth changes nothing, which ends the loop.
    void willSave() override {
        const int n = value_for_key(QStringLiteral("n")).to_int();
        if (n < settle_at)
            set_value(QStringLiteral("n"), n + 1);
    }
};

TEST_F(RecordTest, WillSaveRunsAgainAfterItsOwnChangesUntilTheySettle) {
    // Uses a model and a store of its own, so the hook does not touch the fixture's records.
    ObjectModel m(QStringLiteral("Hooks"), 1);
    m.add_entity(QStringLiteral("Thing"));
    m.add_attribute(QStringLiteral("Thing"), {QStringLiteral("n"), AttributeType::Integer32, true, 0});
    m.set_factory(QStringLiteral("Thing"), [] { return std::make_shared<Counter>(); });
    auto hooks = DataStack::create(ObjectModel::finish(std::move(m)).value(), queues);
    ASSERT_OK(hooks->add_storage_sync({dir.filePath(QStringLiteral("hooks.sqlite"))}));
    const FetchRequest things(QStringLiteral("Thing"));
    // Returns the result without checking it, since the second insert is meant to fail.
    auto insert = [&] {
        return hooks->perform_sync([](Transaction& t) -> Result<void> {
            t.create(QStringLiteral("Thing"));
            return {};
        });
    };

    Counter::settle_at = 3;
    ASSERT_OK(insert());
    EXPECT_EQ(hooks->main_context().fetch_one(things).value()->value_for_key(QStringLiteral("n")), Value(3));

    // Far more runs than a save is expected to allow, so the save has to give up with WillSaveLoop
    // and not count to the end.
    Counter::settle_at = 1'000'000;
    auto endless = insert();
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().code, int(StoreError::WillSaveLoop));
    // The one record is from the first insert; the failed save left none behind.
    EXPECT_EQ(hooks->main_context().fetch_count(things).value(), 1);
}

TEST_F(RecordTest, ValuesAreStoredAsTheirAttributeTypes) {
    auto done = stack->perform_sync([](Transaction& t) -> Result<void> {
        auto n = t.create(QStringLiteral("VDLNote"));
        // 1LL << 40 is 1099511627776. It is cut to the largest Int32, 2147483647, where keeping
        // the low 32 bits would give 0.
        n->set_value(QStringLiteral("is_star"), 1LL << 40); // saturates to Int32
        n->set_value(QStringLiteral("is_trash"), true);
        n->set_value(QStringLiteral("is_new"), 1);
        n->set_value(QStringLiteral("title"), QString()); // empty, not absent
        // Negative and fractional, so a store that rounded dates or refused those before zero
        // would show.
        n->set_value(QStringLiteral("date"), Date(-0.5));
        return {};
    });
    ASSERT_OK(done);
    const auto n = fetch(notes()).first();
    // The two flags below were set with the other's kind of value: is_trash got true and reads
    // back as 1, is_new got 1 and reads back as true. The attribute's type decides, not the type
    // passed in.
    EXPECT_EQ(n->value_for_key(QStringLiteral("is_star")), Value(2147483647));
    EXPECT_EQ(n->value_for_key(QStringLiteral("is_trash")), Value(1));
    EXPECT_EQ(n->value_for_key(QStringLiteral("is_new")), Value(true));
    EXPECT_TRUE(n->value_for_key(QStringLiteral("title")).is_string());
    EXPECT_EQ(n->value_for_key(QStringLiteral("date")).to_date(), Date(-0.5));
}

// Two fetches in opposite orders must give the same objects, compared by pointer, and so must a
// lookup by id.
TEST_F(RecordTest, OneObjectPerRecordPerContext) {
    make_notes({QStringLiteral("a"), QStringLiteral("b")});
    const auto first = fetch(notes());
    const auto again = fetch(notes({}, {SortDescriptor::desc(QStringLiteral("title"))}));
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], again[1]);
    EXPECT_EQ(first[1], again[0]);
    EXPECT_EQ(stack->main_context().existing(first[0]->object_id()), first[0]);
    EXPECT_EQ(first[0]->uri_representation(), again[1]->uri_representation());
    EXPECT_NE(first[0]->uri_representation(), first[1]->uri_representation());

    auto same = stack->perform_sync([&](Transaction& t) -> Result<bool> {
        auto edited = t.edit(first[0]);
        auto fetched = t.fetch_one(notes(Key(QStringLiteral("title")) == "a")).value();
        // Inside the transaction, editing and fetching the record lead to one object. It is not
        // the main context's object, though both carry the same id.
        return edited == fetched && edited != first[0] && edited->object_id() == first[0]->object_id();
    });
    ASSERT_OK(same);
    EXPECT_TRUE(same.value()) << "a transaction's objects are its own, one per record";
}

// The relationship and its inverse, in the transaction and after the commit.
TEST_F(RecordTest, InverseFollowsAddingAndRemovingOneMember) {
    auto made = stack->perform_sync([](Transaction& t) -> Result<void> {
        auto note = t.create(QStringLiteral("VDLNote"));
        note->set_value(QStringLiteral("title"), "n");
        auto tag = t.create(QStringLiteral("VDLLabel"));
        tag->set_value(QStringLiteral("name"), "tag");
        auto red = t.create(QStringLiteral("VDLColor"));
        red->set_value(QStringLiteral("name"), "red");
        // Both links are made from the label's side; the note's labels have to follow without a
        // call on the note.
        tag->add_object(QStringLiteral("notes"), note);
        red->add_object(QStringLiteral("notes"), note);
        // Within the transaction the inverse is there at once.
        if (note->objects_for_key(QStringLiteral("labels")) != QList<ObjectPtr>{tag, red})
            return Error(QStringLiteral("test"), 1, QStringLiteral("inverse missing inside the transaction"));
        return {};
    });
    ASSERT_OK(made);
    auto note = fetch(notes()).first();
    auto all_labels = fetch(labels({}, {SortDescriptor::asc(QStringLiteral("name"))}));
    ASSERT_EQ(all_labels.size(), 2);
    // The fetch sorts by name, so red comes first here. The note lists tag first, in the order in
    // which the links were made, and keeps that order after the commit.
    auto red = all_labels[0], tag = all_labels[1];
    EXPECT_EQ(note->objects_for_key(QStringLiteral("labels")), (QList<ObjectPtr>{tag, red}));
    EXPECT_EQ(red->objects_for_key(QStringLiteral("notes")), QList<ObjectPtr>{note});

    auto removed = stack->perform_sync([&](Transaction& t) -> Result<void> {
        // Both the owner and the member are taken into the transaction, as red and note belong to
        // the main context.
        t.edit(red)->remove_object(QStringLiteral("notes"), t.edit(note));
        return {};
    });
    ASSERT_OK(removed);
    // These objects were fetched before the removal and are read again without a new fetch, so the
    // commit must have updated both sides in place.
    EXPECT_EQ(note->objects_for_key(QStringLiteral("labels")), QList<ObjectPtr>{tag});
    EXPECT_TRUE(red->objects_for_key(QStringLiteral("notes")).isEmpty());
    EXPECT_EQ(tag->objects_for_key(QStringLiteral("notes")), QList<ObjectPtr>{note});
    EXPECT_EQ(note->value_for_key(QStringLiteral("labels")).size(), 1);
}

// The note is not edited directly. Deleting its label must remove the link from it, mark it as
// changed and so refresh its update date.
TEST_F(RecordTest, DeletingARecordUnlinksItFromBothSidesAndChangesTheOtherSide) {
    auto made = stack->perform_sync([](Transaction& t) -> Result<void> {
        auto note = t.create(QStringLiteral("VDLNote"));
        auto tag = t.create(QStringLiteral("VDLLabel"));
        tag->add_object(QStringLiteral("notes"), note);
        return {};
    });
    ASSERT_OK(made);
    auto note = fetch(notes()).first();
    auto tag = fetch(labels()).first();
    clock.set_wall_seconds(5000);
    auto keys = stack->perform_sync([&](Transaction& t) -> Result<QSet<QString>> {
        // Taken before the deletion, so that its changed keys can be read while the transaction is
        // still open.
        auto mine = t.edit(note);
        t.delete_object(t.edit(tag));
        return mine->changed_keys();
    });
    ASSERT_OK(keys);
    // Just labels: update_date is not among the keys yet, because the hook that refreshes it runs
    // at the save, after this set was read.
    EXPECT_EQ(keys.value(), QSet<QString>{QStringLiteral("labels")});
    EXPECT_TRUE(note->objects_for_key(QStringLiteral("labels")).isEmpty());
    EXPECT_EQ(std::dynamic_pointer_cast<BaseRecord>(note)->update_date(), Date(5000));
    EXPECT_TRUE(fetch(labels()).isEmpty());
}

// The second call comes from the other side, where the link exists already as the inverse of the
// first, so it must add nothing on either side.
TEST_F(RecordTest, AddingTheSameMemberTwiceKeepsOneLink) {
    auto made = stack->perform_sync([](Transaction& t) -> Result<void> {
        auto note = t.create(QStringLiteral("VDLNote"));
        auto tag = t.create(QStringLiteral("VDLLabel"));
        tag->add_object(QStringLiteral("notes"), note);
        note->add_object(QStringLiteral("labels"), tag);
        return {};
    });
    ASSERT_OK(made);
    EXPECT_EQ(fetch(notes()).first()->objects_for_key(QStringLiteral("labels")).size(), 1);
    EXPECT_EQ(fetch(labels()).first()->objects_for_key(QStringLiteral("notes")).size(), 1);
}

} // namespace
} // namespace store_test
