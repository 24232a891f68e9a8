#pragma once

// The command channel on a private bus, served by this process, over the
// main window's editor column (tests/Vardelle/MainWindow): a real note
// store with notes on disk, the search index and an editor pane in an
// offscreen window. Commands go in as JSON through the bus, as a script
// sends them, while the main thread serves them and runs the store.

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Scripting/ScriptService.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"
#include "tests/Vardelle/MainWindow/EditorPaneTestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace command_test {

class NoteCommandsTest : public pane_test::EditorPaneTest {
protected:
    static void SetUpTestSuite() {
        bus = new plat::PrivateBus;
        if (!bus->address().isEmpty())
            service = VDLDoScriptCommand::start(bus->address()).release();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        if (bus->address().isEmpty())
            GTEST_SKIP() << "no private bus could be started: " << bus->error().toStdString();
        ASSERT_NE(service, nullptr);
        EditorPaneTest::SetUp();
        VDLCommandDispatcher::shared()->set_environment(
            {.data_loaded = [] { return true; }, .control_allowed = [this] { return control; }});
    }

    // The answer to one command sent through the bus, parsed.
    plat::ValueMap command(const QByteArray& text) {
        QByteArray answer;
        std::atomic<bool> done = false;
        std::thread client([&] {
            const plat::Result<QByteArray> result = plat::call_script(text, bus->address(), 60'000);
            answer = result ? result.value() : "call failed: " + result.error().description.toUtf8();
            done = true;
        });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            plat::MainQueue::shared().pump();
            queues->drain();
            std::this_thread::yield();
        }
        client.join();
        settle();
        const auto parsed = plat::json_value(answer);
        EXPECT_TRUE(parsed) << answer.toStdString();
        last_answer = answer;
        return parsed ? parsed.value().to_dictionary() : plat::ValueMap();
    }
    plat::ValueMap command(const plat::ValueMap& object) {
        return command(plat::json_data_or(plat::Value(object), {}));
    }
    QString error_of(const plat::ValueMap& object) {
        const plat::ValueMap answer = command(object);
        EXPECT_FALSE(answer.value(QStringLiteral("ok")).to_bool(true)) << last_answer.toStdString();
        return answer.value(QStringLiteral("error")).to_string();
    }
    plat::ValueMap ok(const plat::ValueMap& object) {
        const plat::ValueMap answer = command(object);
        EXPECT_TRUE(answer.value(QStringLiteral("ok")).to_bool()) << last_answer.toStdString();
        return answer;
    }

    // Puts the note under a password lock, as the lock sheet leaves it.
    void lock_note(const QString& zguid) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        document->document_controller()->doc_info()->setLocked(true);
        document->document_controller()->doc_updated_info();
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }

    static inline plat::PrivateBus* bus = nullptr;
    static inline plat::ScriptService* service = nullptr;
    bool control = true;
    QByteArray last_answer;
};

} // namespace command_test
