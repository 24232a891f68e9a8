// A quit request ends the program whatever windows are open: the program
// itself runs, a note open in a window of its own, and gets SIGTERM.
// (Run this executable directly with DISPLAY and QT_QPA_PLATFORM=xcb to see
// it on a real X server; ctest runs it offscreen.)

#include "Platform/Foundation/Json.h"
#include "Platform/Scripting/ScriptService.h"

#include <QDir>
#include <QFileInfo>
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
        if (program_pid > 0 && program.state() != QProcess::NotRunning)
            ::kill(program_pid, SIGKILL);
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // The program on its own bus and home, scripts allowed, without the
    // welcome notes; answers once its notes are loaded. With `private_mounts`
    // it runs in a user and mount namespace of its own, under a shell that
    // makes the folder written to its standard input read-only there (for
    // the superuser too) and answers "ro"; the shell ends with the program.
    void start_program(bool private_mounts = false) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LARKSPAN_HOME", home.path());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments{"-LarkspanAllowExternalControl", "YES", "-LarkspanFirstLaunchNotes",
                                    "skip"};
        if (private_mounts) {
            const char* script = R"("$@" >&2 &
program=$!
echo "pid $program"
read -r folder
if mount --bind "$folder" "$folder" && mount -o remount,bind,ro "$folder"; then echo ro; else echo no; fi
wait "$program")";
            program.start(QStringLiteral("unshare"),
                          QStringList{"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                                      QStringLiteral(VARDELLE_PROGRAM)} +
                              arguments);
            ASSERT_TRUE(program.waitForStarted());
            const QByteArray line = next_line();
            if (!line.startsWith("pid "))
                GTEST_SKIP() << "no user and mount namespace here: " << line.toStdString();
            program_pid = pid_t(line.mid(4).toInt());
        } else {
            program.start(QStringLiteral(VARDELLE_PROGRAM), arguments);
            ASSERT_TRUE(program.waitForStarted());
            program_pid = pid_t(program.processId());
        }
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

    // The shell's next line; empty once it has ended.
    QByteArray next_line() {
        while (!program.canReadLine())
            if (!program.waitForReadyRead(30'000))
                return {};
        return program.readLine().trimmed();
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
    pid_t program_pid = 0;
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

// A quit that asks nobody never waits for a click: with the notes folder
// read-only and typing in the editor that can't be written, SIGTERM keeps
// the text as a recovery copy (offered back at the next start) and the
// program ends, instead of showing "could not be saved" and waiting for OK.
TEST_F(QuitTest, SigtermWithTypingThatCannotBeSavedKeepsACopyAndEnds) {
    start_program(true);
    const plat::ValueMap made = call(R"({"cmd":"create_note","title":"Groceries","markdown":"milk"})");
    const QString zguid = made.value("zguid").to_string();
    ASSERT_FALSE(zguid.isEmpty()) << plat::json_data_or(plat::Value(made), "?").toStdString();
    const plat::ValueMap opened =
        call(QStringLiteral(R"({"cmd":"open_note","zguid":"%1"})").arg(zguid).toUtf8());
    ASSERT_TRUE(opened.value("shown").to_bool())
        << plat::json_data_or(plat::Value(opened), "?").toStdString();

    const QString data = home.filePath(QStringLiteral(".local/share/VardelleOSX9"));
    ASSERT_TRUE(QFileInfo::exists(data + QStringLiteral("/Notes/%1/%1.kelpin").arg(zguid)));
    program.write((data + QStringLiteral("/Notes\n")).toUtf8());
    const QByteArray mounted = next_line();
    if (mounted != "ro")
        GTEST_SKIP() << "the notes folder can't be made read-only here";
    // Typed at the editor's caret, as a paste; its save fails.
    (void)call(QStringLiteral(R"({"cmd":"insert_markdown","zguid":"%1","markdown":" eggs","at":"cursor"})")
                   .arg(zguid)
                   .toUtf8());

    ASSERT_EQ(::kill(program_pid, SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(20'000)) << "the quit waited for somebody to answer";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(QDir(data + QStringLiteral("/Recovery")).entryList({QStringLiteral("*.kelpin")}).size(), 1)
        << "the text is kept for the next start";
}

} // namespace
