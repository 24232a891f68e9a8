// A quit request ends the program whatever windows are open: the program
// itself runs, a note open in a window of its own, and gets SIGTERM.
// (Run this executable directly with DISPLAY and QT_QPA_PLATFORM=xcb to see
// it on a real X server; ctest runs it offscreen.)

#include "Platform/Foundation/Json.h"
#include "Platform/Scripting/ScriptService.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty())
            GTEST_SKIP() << "no private bus could be started: " << bus.error().toStdString();
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // The program on its own bus and home, scripts allowed, without the
    // welcome notes; answers once its notes are loaded.
    void start_program() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LARKSPAN_HOME", home.path());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VARDELLE_PROGRAM),
                      {"-LarkspanAllowExternalControl", "YES", "-LarkspanFirstLaunchNotes", "skip"});
        ASSERT_TRUE(program.waitForStarted());
        // Asked until the program is on the bus with its notes loaded; each
        // failed ask waits a little for the program to end (a crash) instead.
        for (int tries = 0; tries < 1200; ++tries) {
            const plat::ValueMap answer = call(R"({"cmd":"ping"})");
            if (answer.value("data_loaded").to_bool())
                return;
            ASSERT_FALSE(program.waitForFinished(100)) << "the program ended while starting";
        }
        FAIL() << "the program did not load its notes";
    }

    plat::ValueMap call(const QByteArray& command) {
        const auto answer = plat::call_script(command, bus.address(), 60'000);
        if (!answer)
            return {};
        const auto parsed = plat::json_value(answer.value());
        return parsed ? parsed.value().to_dictionary() : plat::ValueMap{};
    }

    plat::PrivateBus bus;
    QTemporaryDir home;
    QProcess program;
};

TEST_F(QuitTest, SigtermEndsTheProgramWithANoteOpenInItsOwnWindow) {
    start_program();
    const plat::ValueMap made = call(R"({"cmd":"create_note","title":"Kept","markdown":"its text"})");
    const QString zguid = made.value("zguid").to_string();
    ASSERT_FALSE(zguid.isEmpty()) << plat::json_data_or(plat::Value(made), "?").toStdString();
    const plat::ValueMap opened =
        call(QStringLiteral(R"({"cmd":"open_note","zguid":"%1","window":"detached"})").arg(zguid).toUtf8());
    ASSERT_EQ(opened.value("window").to_string(), "detached")
        << plat::json_data_or(plat::Value(opened), "?").toStdString();
    // The main window and the note's own: two windows to close.

    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(20'000)) << "the quit request was ignored";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "no crash on the way out";
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
