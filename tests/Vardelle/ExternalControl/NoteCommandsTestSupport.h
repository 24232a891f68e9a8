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
#include "tests/Vardelle/ExternalControl/BusCommandsTestSupport.h"
#include "tests/Vardelle/MainWindow/EditorPaneTestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace command_test {

class NoteCommandsTest : public pane_test::EditorPaneTest, protected BusCommands {
protected:
    static void SetUpTestSuite() { start_bus(); }
    static void TearDownTestSuite() { stop_bus(); }
    void SetUp() override {
        if (bus->address().isEmpty())
            GTEST_SKIP() << "no private bus could be started: " << bus->error().toStdString();
        ASSERT_NE(service, nullptr);
        EditorPaneTest::SetUp();
        VDLCommandDispatcher::shared()->set_environment(
            {.data_loaded = [] { return true; }, .control_allowed = [this] { return control; }});
    }

    void turn_while_waiting() override {
        plat::MainQueue::shared().pump();
        queues->drain();
    }
    void settle_after_answer() override { settle(); }

    // Puts the note under a password lock, as the lock sheet leaves it.
    void lock_note(const QString& zguid) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        document->document_controller()->doc_info()->setLocked(true);
        document->document_controller()->doc_updated_info();
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }

    bool control = true;
};

} // namespace command_test
