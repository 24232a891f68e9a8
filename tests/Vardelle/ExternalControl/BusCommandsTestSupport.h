#pragma once

// Sending commands to the application through the command channel on a
// private session bus, as a script does, from a fixture that keeps the main
// thread's work going while the answer is awaited.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Scripting/ScriptService.h"
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"
#include "tests/Support/EventLoopWait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace command_test {

class BusCommands {
protected:
    virtual ~BusCommands() = default;

    // One bus and one command service for a whole test suite.
    static void start_bus() {
        bus = new plat::PrivateBus;
        if (!bus->address().isEmpty())
            service = VDLDoScriptCommand::start(bus->address()).release();
    }
    static void stop_bus() {
        delete service;
        service = nullptr;
        delete bus;
        bus = nullptr;
    }

    // One round of the main thread's work while a command is out.
    virtual void turn_while_waiting() = 0;
    // Lets the work a command started run to its end.
    virtual void settle_after_answer() = 0;

    // The answer to one command sent through the bus, parsed.
    plat::ValueMap command(const QByteArray& text) {
        QByteArray answer;
        std::atomic<bool> done = false;
        std::thread client([&] {
            const plat::Result<QByteArray> result = plat::call_script(text, bus->address(), 60'000);
            answer = result ? result.value() : "call failed: " + result.error().description.toUtf8();
            done = true;
        });
        // The call gives up after a minute, so the wait always ends.
        plat::test::run_events_until(
            [&] {
                if (done)
                    return true;
                turn_while_waiting();
                return false;
            },
            120'000);
        client.join();
        settle_after_answer();
        const auto parsed = plat::json_value(answer);
        EXPECT_TRUE(parsed) << answer.toStdString();
        last_answer = answer;
        return parsed ? parsed.value().to_dictionary() : plat::ValueMap();
    }
    plat::ValueMap command(const plat::ValueMap& object) {
        return command(plat::json_data_or(plat::Value(object), {}));
    }
    // The error text of a command that must be refused.
    QString error_of(const plat::ValueMap& object) {
        const plat::ValueMap answer = command(object);
        EXPECT_FALSE(answer.value(QStringLiteral("ok")).to_bool(true)) << last_answer.toStdString();
        return answer.value(QStringLiteral("error")).to_string();
    }
    // The answer of a command that must succeed.
    plat::ValueMap ok(const plat::ValueMap& object) {
        const plat::ValueMap answer = command(object);
        EXPECT_TRUE(answer.value(QStringLiteral("ok")).to_bool()) << last_answer.toStdString();
        return answer;
    }

    static inline plat::PrivateBus* bus = nullptr;
    static inline plat::ScriptService* service = nullptr;
    QByteArray last_answer;
};

} // namespace command_test
