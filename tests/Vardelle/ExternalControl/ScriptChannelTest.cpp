/*
 * Sends JSON commands to the script channel and compares the answers, mostly byte for byte. A
 * request leaves a worker thread, or a client process that the worker starts, crosses the private
 * bus and is handled on the main thread, so nothing that needs an answer from this process may
 * block that thread. The bus and the service are shared by the whole suite, while the control flag
 * and the dispatcher's environment are set again for each test. One test calls the command object
 * directly, and another runs the client against a bus that nobody serves.
 */
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Scripting/ScriptService.h"
#include "tests/Support/EventLoopWait.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A private bus with the program's channel on it, served by this process:
// the calls come from other threads or from the program's --script client
// while the main thread pumps the main queue, as the program's loop does.
class ScriptChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps a reference to argc and the argv pointer for as long as it lives,
        // so these are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, so one that already exists is used as it
        // is.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // The ping answer repeats this text as both "build" and "version", so ping_answer has to
        // change along with it.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        bus = new plat::PrivateBus;
        // With no bus the service stays null. SetUp then skips the tests, which is why this is a
        // plain return and not a failure.
        if (bus->address().isEmpty())
            return;
        service = VDLDoScriptCommand::start(bus->address()).release();
    }
    static void TearDownTestSuite() {
        // The service goes first because it was started on the bus's address, so the bus has to
        // outlive it.
        delete service;
        service = nullptr;
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        // The skip comes before the check of the service: without a bus the service is null too,
        // and the assertion would turn a skip into a failure.
        if (bus->address().isEmpty())
            GTEST_SKIP() << "no private bus could be started: " << bus->error().toStdString();
        ASSERT_NE(service, nullptr);
        control = false;
        // The dispatcher is one shared object, and the lambda captures this fixture, so each test
        // has to install its own. It reads the flag at the time of a command, which lets a test
        // turn control on halfway without setting the environment again.
        VDLCommandDispatcher::shared()->set_environment(
            {.data_loaded = [] { return true; }, .control_allowed = [this] { return control; }});
    }

    // Runs `work` on a thread of its own while the main thread serves the channel.
    template <class Work> void serve_while(Work work) {
        // A plain bool is enough here: the task that sets it and the condition that reads it both
        // run on the main thread, one inside pump() and the other right after it.
        bool done = false;
        std::thread client([&] {
            work();
            // Queued after the work has returned, so the main thread keeps serving the channel
            // until the last answer has reached the client.
            plat::MainQueue::shared().async([&] { done = true; });
        });
        // The bus hands calls to the main thread as Qt events; the answers
        // come back through the main queue, as in the program's own loop.
        plat::test::run_events_until(
            [&] {
                // Pumping inside the condition runs the queued answers, and the task that sets the
                // flag, each time the condition is tested. Without it the client would wait for an
                // answer that stays in the queue.
                plat::MainQueue::shared().pump();
                return done;
            },
            120'000);
        // The thread uses locals of this frame by reference, and destroying a std::thread that is
        // still joinable ends the process.
        client.join();
    }

    QByteArray call(const QByteArray& text) {
        QByteArray answer;
        serve_while([&] {
            const plat::Result<QByteArray> result = plat::call_script(text, bus->address(), 20'000);
            // A failed call becomes text too, so the comparison in the test prints the reason
            // instead of an empty answer.
            answer = result ? result.value() : "call failed: " + result.error().description.toUtf8();
        });
        return answer;
    }

    struct ClientRun {
        // Stays -1 when the program could not be started or did not finish in time, which no test
        // can mistake for the statuses 0 and 1 they expect.
        int exit_code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Takes the address as a parameter so that a test can point the client at a bus other than the
    // suite's. It blocks the calling thread until the client ends, so when this process has to
    // answer it must run inside serve_while.
    static ClientRun run_client(const QString& address, const QStringList& arguments,
                                const QByteArray& input = {}) {
        ClientRun run;
        QProcess process;
        // The client inherits the whole environment and only the session bus address is replaced.
        // That keeps it off the user's real session bus, where a running copy of the program could
        // answer.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VARDELLE_PROGRAM), arguments);
        process.write(input);
        // Gives the client an end of input. A client that reads its command from standard input
        // could otherwise wait for more text until the time runs out.
        process.closeWriteChannel();
        if (process.waitForFinished(60'000)) {
            run.exit_code = process.exitCode();
            run.out = process.readAllStandardOutput();
            run.err = process.readAllStandardError();
        }
        return run;
    }

    static inline plat::PrivateBus* bus = nullptr;
    static inline plat::ScriptService* service = nullptr;
    bool control = false;
};

// The keys are in alphabetical order and "/" is written as "\/", so the text can be compared as
// bytes. "control" is false because SetUp resets the flag.
const QByteArray ping_answer =
    R"({"app":"Larkspan","build":"1.2.3","control":false,"current_note":null,"data_loaded":true,"ok":true,)"
    R"("protocol":"larkspan\/1","version":"1.2.3"})";

TEST_F(ScriptChannelTest, PingAnswersByteForByte) {
    EXPECT_EQ(call(R"({"cmd":"ping"})"), ping_answer);
    // Blanks around and inside the JSON change nothing in the answer.
    EXPECT_EQ(call(" \n\t{\"cmd\" : \"ping\"}\n\n"), ping_answer);
}

TEST_F(ScriptChannelTest, EveryRefusalAnswersItsOwnText) {
    // The names come in the catalogue's order, not sorted, and the answer to an unknown command
    // repeats the whole list.
    const QByteArray names =
        R"(["ping","commands","list_notes","get_note","current_note","search","selection","create_note",)"
        R"("create_sample_notes","open_note","star","trash","set_color","replace_text","set_markdown",)"
        R"("insert_markdown","apply_block","toggle_checkbox","add_tag","remove_tag","render_window"])";
    // The arrows, the ellipsis and the curly quotes are expected as plain UTF-8 in the answer, not
    // as JSON escapes.
    const QByteArray gate = "{\"control\":false,\"error\":\"external control is disabled: turn on Vardelle "
                            "\u25B8 Preferences\u2026 "
                            "\u25B8 Advanced \u25B8 \u201CAllow external control (MCP)\u201D to let scripts "
                            "and MCP clients change "
                            "notes. Reading still works with it off.\",\"ok\":false}";
    const QByteArray not_json =
        R"({"error":"a command is a JSON object with a string \"cmd\", e.g. {\"cmd\":\"ping\"}.","ok":false})";
    const QByteArray no_cmd = R"({"error":"the JSON object has no string \"cmd\".","ok":false})";
    const QByteArray blank =
        R"({"error":"do script takes a JSON command as text, e.g. do script \"{\\\"cmd\\\":\\\"ping\\\"}\".","ok":false})";
    // The object adds one level to the 70 arrays, which makes 71 against a limit of 64. "x" is
    // also an argument that ping does not take, so the answer shows that depth is checked before
    // arguments.
    const QByteArray deep = "{\"cmd\":\"ping\",\"x\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}";

    // Each row is a request and its exact answer. Command names are neither trimmed nor folded, so
    // "Ping" and " ping" are unknown, while an id of blanks counts as empty. The string "3" is not
    // converted to a number. Unknown arguments are named in sorted order: "x" then "a" in the
    // request gives "a", "x". The padded request is refused for its size although ping takes no
    // "pad". A null "location" counts as not given, so that selection request is no change and
    // passes the gate.
    const std::vector<std::pair<QByteArray, QByteArray>> table = {
        {"", blank},
        {" \n ", blank},
        {"[1]", not_json},
        {R"("ping")", not_json},
        {"{cmd:\"ping\"}", not_json},
        {"{}", no_cmd},
        {R"({"cmd":""})", no_cmd},
        {R"({"cmd":1})", no_cmd},
        {R"({"cmd":"Ping"})",
         "{\"commands\":" + names + ",\"error\":\"unknown command \u201CPing\u201D.\",\"ok\":false}"},
        {R"({"cmd":" ping"})",
         "{\"commands\":" + names + ",\"error\":\"unknown command \u201C ping\u201D.\",\"ok\":false}"},
        {R"({"cmd":"ping","x":1,"a":null})",
         R"({"error":"ping: unknown argument \"a\", \"x\". It takes: none.","ok":false})"},
        {R"({"cmd":"get_note"})", R"({"error":"get_note requires \"zguid\".","ok":false})"},
        {R"({"cmd":"get_note","zguid":"  "})", R"({"error":"get_note: \"zguid\" is empty.","ok":false})"},
        {R"({"cmd":"search","query":"x","limit":0})",
         R"({"error":"search: \"limit\" must be 1 or more.","ok":false})"},
        {R"({"cmd":"list_notes","limit":"3"})",
         R"({"error":"list_notes: \"limit\" must be an integer.","ok":false})"},
        {"{\"cmd\":\"ping\",\"pad\":\"" + QByteArray(VDLCommandDispatcher::max_request_bytes, 'x') + "\"}",
         R"({"error":"the command is larger than 4 MB.","ok":false})"},
        {deep, R"({"error":"the command is nested more than 64 levels deep.","ok":false})"},
        {R"({"cmd":"create_note","title":"x"})", gate},
        {R"({"cmd":"render_window","path":"/tmp/a.png","width":10})", gate},
        // Not changes, so the gate lets them through to the command.
        // (This process has no note store: the lookup of the note is what fails.)
        {R"({"cmd":"selection","zguid":"A","location":null})",
         R"({"error":"selection: The note store is not open.","ok":false})"},
        // Drawing without resizing only reads.
        {R"({"cmd":"render_window","path":"/tmp/a.png"})",
         R"({"error":"render_window: the main window is not loaded.","ok":false})"},
    };
    // The request is cut to 80 bytes in the failure message because one row is larger than the
    // dispatcher's size limit.
    for (const auto& [request, expected] : table)
        EXPECT_EQ(call(request), expected) << request.left(80).toStdString();

    // With control on, the same kind of request gets past the gate and fails only at the missing
    // store.
    control = true;
    EXPECT_EQ(call(R"({"cmd":"star","zguid":"A"})"),
              R"({"error":"star: The note store is not open.","ok":false})");
}

TEST_F(ScriptChannelTest, ATextThatIsNotAStringIsAnsweredAtOnce) {
    QByteArray answer;
    // No event loop runs between this call and the comparison, so the answer has to be delivered
    // before perform returns.
    VDLDoScriptCommand::perform(std::nullopt, [&](QByteArray text) { answer = text; });
    EXPECT_EQ(answer, VDLCommandDispatcher::not_a_text_answer());
}

TEST_F(ScriptChannelTest, TheCatalogueListsEveryCommandWithSortedKeys) {
    const QByteArray answer = call(R"({"cmd":"commands"})");
    const auto parsed = plat::json_value(answer);
    ASSERT_OK(parsed) << answer.toStdString();
    const plat::Value root = parsed.value();
    EXPECT_EQ(root.value("ok"), plat::Value(true));
    EXPECT_EQ(root.value("protocol"), plat::Value("larkspan/1"));
    EXPECT_EQ(root.value("control"), plat::Value(false));
    const plat::ValueList commands = root.value("commands").to_array();
    ASSERT_EQ(commands.size(), 21);
    QStringList conditional;
    int always = 0;
    for (const plat::Value& entry : commands) {
        // An entry with "mutating_when" goes into the first list and is not counted in the second,
        // whatever its "mutating" says. Of the 21 commands, 2 are conditional and 13 always change
        // something, which leaves 6 that only read.
        if (entry.contains("mutating_when"))
            conditional << entry.value("name").to_string();
        else if (entry.value("mutating").to_bool())
            ++always;
        // An entry has the four keys args, description, mutating and name. "mutating_when" is the
        // fifth, so a size of 4 must go together with its absence.
        EXPECT_EQ(entry.value("mutating_when").is_null(), entry.size() == 4)
            << entry.description().toStdString();
    }
    EXPECT_EQ(conditional, (QStringList{"selection", "render_window"}));
    EXPECT_EQ(always, 13);

    // Byte-level: the entry order of keys, the texts with the colour and
    // block lists filled in, and "/" escaped.
    const QByteArray set_color =
        R"({"args":[{"description":"The note's id (list_notes, search, current_note give it).","name":"zguid",)"
        R"("required":true,"type":"string"},{"description":"One of yellow, red, orange, green, blue, cyan, magenta, )"
        R"(purple, brown, black, white.","name":"color","required":true,"type":"string"}],)"
        R"("description":"Sets a note's colour (the list's context menu).","mutating":true,"name":"set_color"})";
    EXPECT_TRUE(answer.contains(set_color));
    // The raw string needs the delimiter x because the text itself contains a closing bracket
    // followed by a quote, which would end a plain one.
    const QByteArray selection_tail =
        R"x("mutating":false,"mutating_when":"location, length or paragraph is given (setting the selection)",)x"
        R"("name":"selection"})";
    EXPECT_TRUE(answer.contains(selection_tail));
    EXPECT_TRUE(
        answer.contains(R"(When Larkspan runs in a Flatpak sandbox, the folder must be one the sandbox )"
                        R"(shows it, e.g. ~\/.var\/app\/<app id>.")"));
    // The texts speak of this program on Linux, not of another system's
    // places or sync service.
    for (const char* foreign : {"iCloud", "App Sandbox", "Library", "Finder", "macOS", "Screen Recording"})
        EXPECT_FALSE(answer.contains(foreign)) << foreign;
    EXPECT_TRUE(
        answer.contains("with the editor's own Format actions when the note is open: h1, h2, h3, p, bullet, "
                        "numbered, checkbox, quote, code.\""));
    EXPECT_TRUE(answer.contains(
        R"("description":"The text, in Markdown: # headings, - lists, 1. numbered, - [ ] tasks, )"
        R"(> quotes, ``` code, **bold**, *italic*, ~~strike~~, `code`, [links](url), #tags.")"));
    // Together with the check of the ending, this fixes the order of the outer keys: commands,
    // control, ok, protocol.
    EXPECT_TRUE(answer.startsWith(R"({"commands":[{"args":[],"description":"Larkspan is running)"));
    EXPECT_TRUE(answer.endsWith(R"(],"control":false,"ok":true,"protocol":"larkspan\/1"})"));
}

// Shell scripts test the client's exit status: 0 for "ok": true, 1 for an
// answer that says false, the answer printed either way.
TEST_F(ScriptChannelTest, TheCommandLineClientPrintsTheAnswerAndExitsWithItsOutcome) {
    ClientRun from_argument, from_input;
    // Both clients run one after the other on the worker thread, since the main thread has to
    // answer them.
    serve_while([&] {
        from_argument = run_client(bus->address(), {"--script", R"({"cmd":"ping"})"});
        // With no text after --script the client takes the command from standard input, and the
        // final line end does no harm.
        from_input = run_client(bus->address(), {"--script"}, "{\"cmd\":\"get_note\"}\n");
    });
    EXPECT_EQ(from_argument.exit_code, 0) << from_argument.err.toStdString();
    // The client adds one line end to the answer it received.
    EXPECT_EQ(from_argument.out, ping_answer + "\n");
    EXPECT_EQ(from_input.exit_code, 1) << from_input.err.toStdString();
    EXPECT_EQ(from_input.out, QByteArray(R"({"error":"get_note requires \"zguid\".","ok":false})") + "\n");
}

TEST_F(ScriptChannelTest, TheClientFailsWhenTheProgramIsNotRunning) {
    // This bus is running but has no service on it, so the failure comes from the absent program
    // and not from an absent bus. No call reaches this process, hence no serve_while.
    plat::PrivateBus empty;
    ASSERT_FALSE(empty.address().isEmpty()) << empty.error().toStdString();
    const ClientRun run = run_client(empty.address(), {"--script", R"({"cmd":"ping"})"});
    EXPECT_EQ(run.exit_code, 1);
    // Standard output stays empty so that a script reading it cannot take the error message for an
    // answer.
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("Larkspan is not running.")) << run.err.toStdString();
}

} // namespace
