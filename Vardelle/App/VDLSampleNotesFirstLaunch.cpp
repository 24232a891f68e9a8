// The first launch of an install: the welcome notes are made once, and only
// when neither this install nor the sync account has notes.
#include "Vardelle/App/VDLSampleNotes.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"

#include <QDateTime>

namespace {

bool& pending_flag() {
    static bool pending = false;
    return pending;
}

VDLSampleNotes::AccountNoteCount& account_query() {
    static VDLSampleNotes::AccountNoteCount query;
    return query;
}

VDLSampleNotes::WelcomeNotesClaim& welcome_claim() {
    static VDLSampleNotes::WelcomeNotesClaim claim;
    return claim;
}

// Every note record, whatever its state; a failed count is an empty store.
std::int64_t note_count() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return 0;
    const auto count = stack->main_context().fetch_count(VDLNote::fetch_request());
    return count ? count.value() : 0;
}

bool first_launch_handled() {
    return !plat::UserDefaults::standard().object(VDLSampleNotes::first_launch_key).is_null();
}

// The reason of a first launch whose welcome notes are not all stored yet.
QString unfinished_reason() {
    return plat::UserDefaults::standard().string(VDLSampleNotes::welcome_notes_unfinished_key);
}

// Stores the welcome notes (with `missing_only`, those whose title no note
// has), then records the first launch as handled with `reason`.
void make_welcome_notes(const QString& reason, bool missing_only) {
    const auto done = [reason](int) {
        VDLSampleNotes::mark_first_launch(reason);
        if (auto removed =
                plat::UserDefaults::standard().remove(VDLSampleNotes::welcome_notes_unfinished_key);
            !removed)
            QVRLogger::app_log().error(QStringLiteral("first launch: ") + removed.error().description);
        VDLSampleNotes::end_first_launch();
    };
    if (missing_only)
        VDLSampleNotes::create_missing_sample_notes(VDLSampleNotes::sample_notes(),
                                                    QStringLiteral("first launch, resumed"), done);
    else
        VDLSampleNotes::create_sample_notes(VDLSampleNotes::sample_notes(), 0, 0, plat::Date::now(),
                                            QStringLiteral("first launch"), done);
}

// Makes the welcome notes, `synced` saying whether the sync server was asked.
void create_welcome_notes(bool synced) {
    QVRLogger& log = QVRLogger::app_log();
    const QString reason =
        synced ? QStringLiteral("created, the sync server had no notes") : QStringLiteral("created, no sync");
    // The first-launch key is written once the last note is stored; until
    // then this one says what is under way.
    if (auto stored =
            plat::UserDefaults::standard().set(VDLSampleNotes::welcome_notes_unfinished_key, reason);
        !stored)
        log.error(QStringLiteral("first launch: ") + stored.error().description);
    log.warn(
        QStringLiteral("first launch: ") +
        (synced ? QStringLiteral("the sync server has no notes") : QStringLiteral("no sync on this device")) +
        QStringLiteral(", creating the welcome notes"));
    make_welcome_notes(reason, false);
}

} // namespace

bool VDLSampleNotes::welcome_notes_pending() {
    return pending_flag();
}

void VDLSampleNotes::set_account_note_count(AccountNoteCount query) {
    account_query() = std::move(query);
}

void VDLSampleNotes::set_welcome_notes_claim(WelcomeNotesClaim claim) {
    welcome_claim() = std::move(claim);
}

void VDLSampleNotes::reset_first_launch_state() {
    pending_flag() = false;
}

void VDLSampleNotes::check_first_launch() {
    // A procedure of this run is under way already.
    if (first_launch_handled() || pending_flag())
        return;
    if (const QString reason = unfinished_reason(); !reason.isEmpty()) {
        pending_flag() = true;
        QVRLogger::app_log().warn(
            QStringLiteral("first launch: the welcome notes were not all made, making the missing ones"));
        make_welcome_notes(reason, true);
        return;
    }
    if (const std::int64_t count = note_count(); count != 0) {
        mark_first_launch(QStringLiteral("kept the %1 notes of this install").arg(count));
        return;
    }
    pending_flag() = true;
    QVRLogger::app_log().warn(QStringLiteral("first launch: no notes here, asking the sync server whether "
                                             "this account has notes before creating the welcome notes"));
    const auto answer = [](std::optional<int> notes) { finish_first_launch(notes); };
    if (const AccountNoteCount& query = account_query())
        query(answer);
    else // no sync in this build: the account can't hold notes for us
        plat::MainQueue::shared().async([answer] { answer(std::nullopt); });
}

void VDLSampleNotes::finish_first_launch(std::optional<int> account_notes) {
    QVRLogger& log = QVRLogger::app_log();
    if (first_launch_handled()) {
        end_first_launch();
        return;
    }
    if (account_notes && *account_notes >= 1) {
        mark_first_launch(QStringLiteral("the sync server had %1 notes").arg(*account_notes));
        log.warn(
            QStringLiteral(
                "first launch: the sync server already has %1 notes, the welcome notes are not created here")
                .arg(*account_notes));
        end_first_launch();
        return;
    }
    if (const std::int64_t count = note_count(); count != 0) {
        mark_first_launch(QStringLiteral("%1 notes appeared").arg(count));
        log.warn(
            QStringLiteral("first launch: %1 notes appeared meanwhile, the welcome notes are not created")
                .arg(count));
        end_first_launch();
        return;
    }
    const bool synced = account_notes.has_value();
    if (synced && welcome_claim()) {
        // Another device of the account may be making them right now.
        welcome_claim()([](bool make_here) {
            if (first_launch_handled()) {
                end_first_launch();
                return;
            }
            if (!make_here) {
                mark_first_launch(QStringLiteral("another device of the account makes the welcome notes"));
                QVRLogger::app_log().warn(QStringLiteral("first launch: another device of the account makes "
                                                         "the welcome notes, they come by sync"));
                end_first_launch();
                return;
            }
            create_welcome_notes(true);
        });
        return;
    }
    create_welcome_notes(synced);
}

void VDLSampleNotes::mark_first_launch(const QString& reason) {
    const QString moment = plat::Date::now().to_qdatetime().toUTC().toString(Qt::ISODate);
    if (auto stored = plat::UserDefaults::standard().set(first_launch_key,
                                                         reason + QStringLiteral(" (") + moment + u')');
        !stored)
        QVRLogger::app_log().error(QStringLiteral("first launch: ") + stored.error().description);
}

void VDLSampleNotes::end_first_launch() {
    if (!pending_flag())
        return;
    pending_flag() = false;
    plat::NotificationCenter::shared().post(VDLSampleNotesFirstLaunchFinished);
}
