#pragma once

// People sharing notes: each profile has its own note store, folders,
// settings and engine, signed in as its own user on one server (in memory,
// an SQLite file or PostgreSQL), as two people's machines would be. Engines
// run in virtual time; the tests drive cycles with sync_now and wait for
// what they expect to see.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VardelleModel.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace share_test {

using BackendMaker = std::function<std::shared_ptr<plat::CloudBackend>(const QString& user)>;

struct Profile {
    QString user;
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<VDLCloudConfig> config;
    std::shared_ptr<VDLCloudSync> engine;
    std::shared_ptr<plat::CloudContainer> container;
};

class People {
public:
    explicit People(BackendMaker backend) : m_backend(std::move(backend)) {
        QVRLogger::app_log().attach(&vardelle_test::app_log());
        vardelle_test::app_log().clear();
    }
    ~People() {
        for (const Profile& p : m_profiles)
            p.engine->queue()->sync([&] { p.engine->stop(); });
        plat::MainQueue::shared().pump();
    }

    // A profile of `user` named `name`, not started.
    Profile make(const QString& name, const QString& user) {
        Profile p;
        p.user = user;
        p.stack = plat::DataStack::create(vardelle_model());
        EXPECT_OK(p.stack->add_storage_sync({m_home.filePath(name + "/store/Vardelle.sqlite")}));
        EXPECT_OK(p.stack->perform_sync(
            [](plat::Transaction& t) { return VDLInitUtility::create_system_labels(t); }));
        p.config = sync_test::make_config(m_home, name);
        p.container = plat::CloudContainer::make(VDLCloudDefaultContainer, m_backend(user));
        p.engine = VDLCloudSync::make({p.config, p.stack, [c = p.container](const QString&) { return c; }});
        m_profiles.push_back(p);
        return p;
    }
    // Started, signed in, its first upload done and no cycle running.
    Profile started(const QString& name, const QString& user) {
        Profile p = make(name, user);
        p.engine->start();
        EXPECT_TRUE(wait_for([&] {
            const auto store = p.engine->store();
            return store && p.engine->available() &&
                   p.engine->status()->account == plat::CloudAccountStatus::available &&
                   store->snapshot().initial_upload_done && store->snapshot().private_zone_created;
        }));
        settle(p);
        return p;
    }

    static bool wait_for(const std::function<bool()>& done) {
        return plat::MainQueue::shared().run_until(done, std::chrono::seconds(30));
    }
    // Until no cycle runs and nothing waits in the engine's queue.
    static void settle(const Profile& p) {
        EXPECT_TRUE(wait_for([&] {
            bool busy = true;
            p.engine->queue()->sync([&] { busy = p.engine->cycle_in_progress(); });
            return !busy && !p.engine->status()->syncing;
        }));
    }
    // A pull and a push, waited for.
    static void sync(const Profile& p) {
        settle(p);
        p.engine->sync_now();
        p.engine->queue()->sync([] {});
        settle(p);
    }

    // A note with its document, as the editor leaves it.
    static QString note(const Profile& p, const QString& title, const QByteArray& document) {
        QString zguid;
        EXPECT_OK(p.stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(title);
            zguid = note->zguid();
            return {};
        }));
        write_document(p, zguid, document);
        return zguid;
    }
    // The user edits a note: a new title and document.
    static void edit(const Profile& p, const QString& zguid, const QString& title,
                     const QByteArray& document) {
        EXPECT_OK(p.stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = VDLNoteUtility::fetch_note(zguid, t);
            if (!note)
                return note.error();
            if (note.value())
                note.value()->set_title(title);
            return {};
        }));
        write_document(p, zguid, document);
        p.engine->note_content_changed(zguid);
        plat::MainQueue::shared().pump();
    }
    static void write_document(const Profile& p, const QString& zguid, const QByteArray& bytes) {
        const QString path = *p.config->note_file_path(zguid);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray document(const Profile& p, const QString& zguid) {
        QFile file(*p.config->note_file_path(zguid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Title by zguid of the profile's notes not marked for deletion.
    static QMap<QString, QString> notes(const Profile& p) {
        QMap<QString, QString> out;
        auto all = p.stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(all.value_or({})))
            if (note->to_delete() != 1)
                out.insert(note->zguid(), note->title());
        return out;
    }
    // The zguids filed under "Shared with me".
    static QStringList shared_with_me(const Profile& p) {
        QStringList out;
        auto all = p.stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(all.value_or({})))
            for (const auto& label : note->labels())
                if (label->label_typex() == int(label_type::shared))
                    out << note->zguid();
        return out;
    }

    // The share as the engine prepares it (made when missing).
    static plat::CloudResult<VDLCloudPreparedShare> prepare(const Profile& p, const QString& zguid,
                                                            const QString& title = {}) {
        std::promise<plat::CloudResult<VDLCloudPreparedShare>> done;
        p.engine->prepare_share(zguid, title,
                                [&](plat::CloudResult<VDLCloudPreparedShare> r) { answer(done, r); });
        auto future = done.get_future();
        EXPECT_TRUE(
            wait_for([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }
    // The owner invites `user` with `permission` (replacing an earlier entry).
    static plat::CloudResult<VDLCloudPreparedShare> invite(const Profile& p, const QString& zguid,
                                                           const QString& user,
                                                           plat::CloudSharePermission permission) {
        auto prepared = prepare(p, zguid);
        if (!prepared.ok())
            return prepared;
        plat::CloudRecord share = prepared.value().share;
        auto& people = share.share->participants;
        people.removeIf([&](const plat::CloudShareParticipant& x) { return x.user_record_name == user; });
        plat::CloudShareParticipant person;
        person.user_record_name = user;
        person.permission = permission;
        people.append(person);
        return save(p, zguid, share);
    }
    static plat::CloudResult<VDLCloudPreparedShare> save(const Profile& p, const QString& zguid,
                                                         const plat::CloudRecord& share) {
        std::promise<plat::CloudResult<VDLCloudPreparedShare>> done;
        p.engine->save_share(zguid, share,
                             [&](plat::CloudResult<VDLCloudPreparedShare> r) { answer(done, r); });
        auto future = done.get_future();
        EXPECT_TRUE(
            wait_for([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }
    static std::optional<plat::CloudError> stop(const Profile& p, const QString& zguid) {
        std::promise<std::optional<plat::CloudError>> done;
        p.engine->stop_sharing(zguid, [&](std::optional<plat::CloudError> e) { answer(done, e); });
        auto future = done.get_future();
        EXPECT_TRUE(
            wait_for([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }
    // Opens a share link: none when it was taken for acceptance, else the
    // text the user is shown.
    static std::optional<QString> open_link(const Profile& p, const QString& server_url) {
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        p.engine->open_share_link(server_url,
                                  [answer](std::optional<QString> refused) { *answer = refused; });
        EXPECT_TRUE(wait_for([&] { return answer->has_value(); }));
        return answer->value_or(QStringLiteral("no answer"));
    }

    // Moves virtual time and lets each engine run what fell due.
    // Work already queued runs first: a back-off it sets up counts from now,
    // not from after the jump.
    void advance(double seconds) {
        for (const Profile& p : m_profiles)
            p.engine->queue()->sync([] {});
        m_clock.advance_seconds(seconds);
        for (const Profile& p : m_profiles)
            p.engine->queue()->sync([] {});
        plat::MainQueue::shared().pump();
    }

private:
    // Completions come on the engine's queue; the main queue is woken so
    // that a wait for them sees the answer at once.
    template <class T> static void answer(std::promise<T>& done, T value) {
        done.set_value(std::move(value));
        plat::MainQueue::shared().async([] {});
    }

    plat::ManualClock m_clock{1'800'000'000.0};
    plat::ScopedClock m_scoped_clock{m_clock};
    QTemporaryDir m_home;
    BackendMaker m_backend;
    std::vector<Profile> m_profiles;
};

} // namespace share_test
