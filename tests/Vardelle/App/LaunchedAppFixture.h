#pragma once

// The application launched on an empty LARKSPAN_HOME: a real store with its
// system labels, the full-text index and the application folders, with the
// delegate's note-link hooks installed. The interface parts are the test's
// to choose (none by default: no main window panes).

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/VDLNoteLinks.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/EventLoopWait.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app_test {

// Runs Qt's events and the main queue, as the program's own event loop
// does, until `done` or 30 s (the main queue's wait alone runs no Qt
// events).
inline bool run_events_until(const std::function<bool()>& done) {
    return plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            return done();
        },
        30000);
}

class LaunchedAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        // The defaults file is chosen once per process: start from no decision.
        ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
        ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::welcome_notes_unfinished_key));
        plat::DataStack::set_default_stack(nullptr);
        VDLNoteLinks::shared().reset();
        VDLSampleNotes::reset_first_launch_state();
        VDLSampleNotes::set_account_note_count({});
        VDLSampleNotes::set_welcome_notes_claim({});
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            alerts << (alert.messageText() + " | " + alert.informativeText());
            return alert_answer;
        });
    }
    void TearDown() override {
        end_run();
        plat::Alert::setModalHandler({});
        plat::DataStack::set_default_stack(nullptr);
        VDLNoteLinks::shared().reset();
        VDLSampleNotes::reset_first_launch_state();
        VDLSampleNotes::set_account_note_count({});
        VDLSampleNotes::set_welcome_notes_claim({});
        KLPLogger::shared().remove_all_sinks();
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }

    // Launches and waits until the notes are loaded.
    void launch_and_load(const QStringList& arguments = {}) {
        AppDelegate::Environment environment;
        environment.interface = interface;
        environment.quit = [this](int code) { quit_code = code; };
        delegate = AppDelegate::create(std::move(environment));
        ASSERT_EQ(delegate->launch(arguments), std::nullopt);
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return delegate->data_loaded(); }));
    }

    void end_run() {
        if (!delegate)
            return;
        plat::MainQueue::shared().run_until([&] {
            return delegate->start_up_queue().operation_count() == 0 &&
                   VDLActionManager::shared().action_queue.operation_count() == 0;
        });
        delegate->applicationWillTerminate();
        if (const auto window = delegate->window())
            window->close();
        delegate.reset();
        plat::MainQueue::shared().pump();
    }

    static bool run_loop_until(const std::function<bool()>& done) { return run_events_until(done); }

    // Runs the sample notes (or `notes`) to their end; the number stored.
    int run_samples(QList<VDLSampleNote> notes, const QString& reason = QStringLiteral("test")) {
        std::optional<int> stored;
        VDLSampleNotes::create_sample_notes(std::move(notes), 0, 0, plat::Date::now(), reason,
                                            [&](int n) { stored = n; });
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return stored.has_value(); },
                                                        std::chrono::seconds(120)));
        return stored.value_or(-1);
    }

    // `count` notes as records only, in the Notes row, each older than the
    // one before and all older than a day: a long list made at once. They
    // have no files, so they stay out of the editor and of the search.
    void add_record_notes(int count) {
        const auto stack = plat::DataStack::default_stack();
        const double day_ago = plat::Date::now().seconds_since_1970() - 86400;
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            for (int i = 0; i < count; ++i) {
                auto note = VDLNoteUtility::create_note_record_with(
                    t, [&](const VDLNote&) -> plat::Result<std::shared_ptr<plat::AttributedString>> {
                        return std::make_shared<plat::AttributedString>(
                            QStringLiteral("Listed %1\nA line of its text").arg(i));
                    });
                if (!note)
                    return note.error();
                note.value()->set_is_new(false);
                note.value()->set_date(plat::Date(day_ago - i * 60));
            }
            return {};
        });
        ASSERT_OK(made);
    }

    QList<std::shared_ptr<VDLNote>> all_notes() {
        const auto stack = plat::DataStack::default_stack();
        auto found = stack->main_context().fetch_all(VDLNote::fetch_request());
        EXPECT_OK(found);
        return found ? plat::objects_as<VDLNote>(found.value()) : QList<std::shared_ptr<VDLNote>>{};
    }
    std::shared_ptr<VDLNote> note_titled(const QString& title) {
        for (const auto& note : all_notes())
            if (note->title() == title)
                return note;
        return nullptr;
    }

    QString data_folder() const { return home.filePath(".local/share/VardelleOSX9"); }

    QTemporaryDir home;
    AppInterface interface;
    std::shared_ptr<AppDelegate> delegate;
    std::optional<int> quit_code;
    QStringList alerts;
    int alert_answer = plat::ModalResponse::FirstButton;
};

} // namespace app_test
