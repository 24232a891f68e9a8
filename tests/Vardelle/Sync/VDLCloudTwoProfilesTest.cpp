/*
 * Runs two sync engines against one server database and checks that a change committed in one
 * store arrives in the other. SetUp gives each side its store, container and engine and waits
 * until both have settled; the tests then commit in A, wait until A's engine lists the change as
 * pending, push from A, pull in B and compare B's store, document file and engine state. The exact
 * pending list is the gate between commit and push, because a push counts as finished once nothing
 * is pending. The second test skips that path and has both engines claim the same one-time job
 * from the server.
 */
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Sync/EngineTestSupport.h"

#include <QDir>
#include <QFile>

namespace cloud_two_profiles_test {

using Reason = VDLCloudScheduler::Reason;
using sync_test::EngineFixture;

// Two profiles of one user, each with its own note store, folders and
// engine, over one SQLite server file, as two running copies of the program
// share it: what one of them writes reaches the other after one push of the
// first and one pull of the second.
class CloudTwoProfilesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Both profiles connect through this one server object, so it has to exist before
        // profile() is called.
        auto opened = plat::SqliteCloudServer::open(home.filePath("server/cloud.sqlite"));
        ASSERT_OK(opened);
        sqlite = opened.value();
        stack_b = plat::DataStack::create(vardelle_model());
        ASSERT_OK(stack_b->add_storage_sync({home.filePath("store-b/Vardelle.sqlite")}));
        // Both stores get their system labels before an engine exists. The Trash step fetches the
        // trash label from A's store and returns an error if it is not there.
        for (const auto& each : {stack, stack_b})
            ASSERT_OK(each->perform_sync(
                [](plat::Transaction& t) { return VDLInitUtility::create_system_labels(t); }));
        a = profile("a", stack);
        b = profile("b", stack_b);
        // The engines start one after the other: b starts only once a has an available account, a
        // finished first upload, its private zone and no running cycle. The tests compare pending
        // lists exactly, so they begin after this first-start work. A timeout here is fatal in
        // SetUp, and the test body is then not run.
        for (const auto& engine : {a, b}) {
            engine->start();
            ASSERT_TRUE(wait_for([&] {
                return engine->status()->account == plat::CloudAccountStatus::available &&
                       state_of(engine).initial_upload_done && state_of(engine).private_zone_created &&
                       idle(engine);
            }));
        }
    }
    void TearDown() override {
        EngineFixture::TearDown();
        // The engines are gone: the second store may close.
        engines.clear();
        // Pumped while the fixture's members still exist, since they are destroyed only after
        // TearDown returns.
        plat::MainQueue::shared().pump();
    }

    // Makes one device of the account: the name tells the two configurations apart, while both
    // connect as "user-a". The engine gets the same container whatever identifier it asks for, and
    // it also goes into `engines`, which TearDown clears.
    std::shared_ptr<VDLCloudSync> profile(const QString& name,
                                          const std::shared_ptr<plat::DataStack>& store) {
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, sqlite->connect("user-a"));
        auto engine = VDLCloudSync::make(
            {sync_test::make_config(home, name), store, [container](const QString&) { return container; }});
        engines.push_back(engine);
        return engine;
    }
    // Needs both answers: the published status, and the cycle flag read on the engine's own queue.
    // While the status says syncing, the queue is not visited at all.
    bool idle(const std::shared_ptr<VDLCloudSync>& engine) {
        return !engine->status()->syncing && !on_queue(engine, [&] { return engine->cycle_in_progress(); });
    }
    // Gives each pending change as "entity kind identifier", such as "label upsert work"; a label
    // goes by its unique name, a note by its zguid. The empty block passes through the engine's
    // queue first, so that work queued there earlier is done before the state is read. Sorting
    // makes the comparison independent of the order in which changes were noted.
    QStringList pending(const std::shared_ptr<VDLCloudSync>& engine) {
        on_queue(engine, [] {});
        QStringList out;
        for (const auto& change : state_of(engine).pending)
            out << raw_value(change.entity) + " " + raw_value(change.kind) + " " + change.identifier;
        out.sort();
        return out;
    }
    // One push of what `engine` holds pending, waited for until nothing is.
    void push(const std::shared_ptr<VDLCloudSync>& engine) {
        // Waits for a running cycle to end before asking for the push. A failed ASSERT leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(wait_for([&] { return idle(engine); }));
        on_queue(engine, [&] { engine->push(Reason::local_change); });
        ASSERT_TRUE(wait_for([&] { return idle(engine) && pending(engine).isEmpty(); }))
            << pending(engine).join(", ").toStdString();
    }
    // One pull, waited for until `arrived` holds. The server's notification
    // of the push may start a pull of its own first; either one brings it.
    void pull(const std::shared_ptr<VDLCloudSync>& engine, const std::function<bool()>& arrived) {
        // The caller says what arrival means, because a pull that ends does not by itself show
        // that the change was in it. `arrived` is checked before idle(), so the engine's queue is
        // asked only once the store shows the change.
        on_queue(engine, [&] { engine->pull(Reason::manual); });
        ASSERT_TRUE(wait_for([&] { return arrived() && idle(engine); }));
    }

    // A failed fetch becomes nullptr, so the same call can wait for a note to appear and, after
    // its deletion, for it to be gone.
    std::shared_ptr<VDLNote> note_in(const std::shared_ptr<plat::DataStack>& store, const QString& zguid) {
        auto note = VDLNoteUtility::fetch_note(zguid, store->main_context());
        return note.ok() ? note.value() : nullptr;
    }
    // Lists generic labels only. A note's membership in the Trash does not show here and has to be
    // looked up by label type.
    QStringList labels_of(const std::shared_ptr<VDLNote>& note) {
        QStringList names;
        for (const auto& label : note->labels())
            if (label->label_typex() == int(label_type::generic))
                names << label->unique_name();
        names.sort();
        return names;
    }
    // Searches by unique name, which stays the same when the display name changes: "travel" still
    // finds the label after it became "Travel plans". A failed fetch counts as an empty list.
    std::shared_ptr<VDLLabel> tag_in(const std::shared_ptr<plat::DataStack>& store,
                                     const QString& unique_name) {
        auto labels = store->main_context().fetch_all(VDLLabel::fetch_request());
        for (const auto& label : plat::objects_as<VDLLabel>(labels.value_or({})))
            if (label->unique_name() == unique_name)
                return label;
        return nullptr;
    }
    // Writes the note's document and tells the engine, as a save does.
    static void write_document(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                               const QByteArray& bytes) {
        // Each engine's configuration gives its own path for the same zguid, so A's and B's copies
        // are separate files.
        const QString path = *engine->config().note_file_path(zguid);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Closed before the engine is told, so that buffered bytes are in the file by the time the
        // engine may read it.
        file.close();
        engine->note_content_changed(zguid);
    }
    // A file that is absent or cannot be opened reads as an empty array, which fails a comparison
    // with the typed text.
    static QByteArray file_of(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid) {
        QFile file(*engine->config().note_file_path(zguid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<plat::SqliteCloudServer> sqlite;
    // The store of profile B; A uses the base fixture's `stack`.
    std::shared_ptr<plat::DataStack> stack_b;
    std::shared_ptr<VDLCloudSync> a;
    std::shared_ptr<VDLCloudSync> b;
};

TEST_F(CloudTwoProfilesTest, ANoteItsLabelItsTrashAndItsDeletionReachTheOtherProfile) {
    // Typed in A: the store learns the title, snippet and tag, the document
    // file the text, and the save tells the engine, as the editor's save does.
    // Another note keeps the tag in use throughout.
    QString zguid;
    QString other;
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name("Work");
        tag->set_unique_name("work");
        // Each new zguid is written back through the pointer, and the pointer's address also picks
        // the title.
        for (QString* made : {&zguid, &other}) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(made == &zguid ? "Typed in A" : "Also at work");
            note->set_snippet("the first line");
            EXPECT_OK(VDLNoteUtility::attach_note(tag, note, t));
            *made = note->zguid();
        }
        return {};
    }));
    const QByteArray typed = QByteArray("Typed in A\nthe first line\n") + QByteArray(3000, 'x');
    const QString path = *a->config().note_file_path(zguid);
    write_document(a, other, "Also at work");
    write_document(a, zguid, typed);
    // One entry per note, although both the store commit and note_content_changed() reported it.
    // The zguids are made at run time, so their order is unknown and the list is sorted as
    // pending() sorts its own.
    QStringList expected{"label upsert work", "note upsert " + zguid, "note upsert " + other};
    expected.sort();
    ASSERT_TRUE(wait_for_off_main([&] { return pending(a) == expected; }))
        << pending(a).join(", ").toStdString();

    push(a);
    // Waits for the note and the tag together, since the checks below read both.
    pull(b, [&] { return note_in(stack_b, zguid) != nullptr && tag_in(stack_b, "work"); });
    auto there = note_in(stack_b, zguid);
    EXPECT_EQ(there->title(), "Typed in A");
    EXPECT_EQ(there->snippet(), "the first line");
    EXPECT_EQ(there->is_trash(), 0);
    EXPECT_EQ(labels_of(there), QStringList{"work"});
    EXPECT_EQ(tag_in(stack_b, "work")->name(), "Work");
    EXPECT_EQ(file_of(b, zguid), typed) << "the document arrives whole";
    EXPECT_EQ(pending(b), QStringList()) << "what the pull wrote is no local change of B";
    // Equal clocks show that B took over A's clock and added no count of its own for writing the
    // note.
    EXPECT_EQ(state_of(b).notes.at(zguid).vclock, state_of(a).notes.at(zguid).vclock);

    // A label of its own, renamed afterwards.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name("Travel");
        tag->set_unique_name("travel");
        return {};
    }));
    ASSERT_TRUE(wait_for_off_main([&] { return pending(a) == QStringList{"label upsert travel"}; }));
    push(a);
    pull(b, [&] { return tag_in(stack_b, "travel") != nullptr; });
    EXPECT_EQ(tag_in(stack_b, "travel")->name(), "Travel");
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto labels = t.fetch_all(VDLLabel::fetch_request());
        for (const auto& label : plat::objects_as<VDLLabel>(labels.value_or({})))
            if (label->unique_name() == "travel")
                label->set_name("Travel plans");
        return {};
    }));
    // The unique name is unchanged, so the rename is the same entry as the creation was. The pull
    // below therefore waits for the new name; the label itself is already in B.
    ASSERT_TRUE(wait_for_off_main([&] { return pending(a) == QStringList{"label upsert travel"}; }));
    push(a);
    pull(b, [&] { return tag_in(stack_b, "travel")->name() == "Travel plans"; });

    // Moved to the Trash in A.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        auto trash = VDLLabelUtility::fetch_label(label_type::trash, t);
        if (!note || !trash)
            return plat::Error(QStringLiteral("test"), 1, QStringLiteral("no note or Trash"));
        // The flag and the membership in the Trash label are set in one transaction and end up as
        // a single note upsert, with no label entry.
        note.value()->set_is_trash(1);
        EXPECT_OK(VDLNoteUtility::attach_note(trash.value(), note.value(), t));
        return {};
    }));
    ASSERT_TRUE(wait_for_off_main([&] { return pending(a) == QStringList{"note upsert " + zguid}; }));
    push(a);
    pull(b, [&] { return note_in(stack_b, zguid)->is_trash() == 1; });
    bool listed = false;
    for (const auto& label : note_in(stack_b, zguid)->labels())
        listed = listed || label->label_typex() == int(label_type::trash);
    EXPECT_TRUE(listed) << "listed in B's Trash";
    EXPECT_EQ(file_of(b, zguid), typed);

    // Deleted for good in A.
    ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::fetch_note(zguid, t);
        if (!note)
            return note.error();
        return VDLNoteUtility::delete_note_completely(note.value(), t, QFileInfo(path).path());
    }));
    // Waiting for the delete entry matters: before the engine notices the commit its list is empty
    // too, and push() could return with nothing sent.
    ASSERT_TRUE(wait_for_off_main([&] { return pending(a) == QStringList{"note delete " + zguid}; }));
    push(a);
    pull(b, [&] { return note_in(stack_b, zguid) == nullptr; });
    EXPECT_FALSE(QFileInfo::exists(*b->config().note_file_path(zguid)));
    // In B's state the note's entry is replaced by a tombstone.
    EXPECT_EQ(state_of(b).notes.count(zguid), 0u);
    EXPECT_EQ(state_of(b).tombstones.count(zguid), 1u);
    EXPECT_EQ(pending(b), QStringList());
    ASSERT_TRUE(note_in(stack_b, other));
    EXPECT_EQ(labels_of(note_in(stack_b, other)), QStringList{"work"}) << "the tag stays with its other note";
}

// Two devices of one account that both found it empty at their first start:
// the server settles which one makes the welcome notes, and it stays that
// one when it asks again (a restart before they were all made).
TEST_F(CloudTwoProfilesTest, OneDeviceOfTheAccountMakesTheWelcomeNotes) {
    // Empty means not answered yet, which is different from an answer of false. The callbacks
    // write to these locals, so the test waits for both answers.
    std::optional<bool> from_a;
    std::optional<bool> from_b;
    a->claim_welcome_notes([&](bool make_here) { from_a = make_here; });
    b->claim_welcome_notes([&](bool make_here) { from_b = make_here; });
    ASSERT_TRUE(wait_for([&] { return from_a && from_b; }));
    EXPECT_NE(*from_a, *from_b) << "exactly one of them makes them";
    const auto winner = *from_a ? a : b;
    const auto other = *from_a ? b : a;
    // Counted before either engine asks again, so the one line belongs to the first round.
    EXPECT_EQ(vardelle_test::app_log()
                  .starting_with("W cloud welcome notes: another device of the account makes them")
                  .size(),
              1);
    for (const auto& [engine, expected] : {std::pair(winner, true), std::pair(other, false)}) {
        std::optional<bool> again;
        engine->claim_welcome_notes([&](bool make_here) { again = make_here; });
        ASSERT_TRUE(wait_for([&] { return again.has_value(); }));
        EXPECT_EQ(*again, expected);
    }
    // The marker is no note or label: pulls pass it by.
    const auto notes_before = state_of(other).notes.size();
    // Nothing is expected to arrive, so the only condition is that the engine comes to rest.
    pull(other, [&] { return idle(other); });
    EXPECT_EQ(state_of(other).notes.size(), notes_before);
    EXPECT_EQ(other->status()->last_error, std::nullopt);
}

} // namespace cloud_two_profiles_test
