// The command channel's requests: raw bytes, as a message on the bus brings
// them, through the dispatcher's parsing, catalogue, undeclared keys, the
// external-control gate, the argument readers and the answer writer.
//
// Nothing changes: every entry of the program's catalogue keeps its name,
// arguments and gate, but its work is replaced by a reading of each declared
// argument with the reader of its type (bounded and unbounded), answered
// with the arguments as given. "ping" and "commands" keep their own work,
// which only reads. So no store, note or window is needed.
//
// Checked for every input: exactly one answer, a JSON object whose "ok" is
// true or false; and no command that changes something gets past the gate
// while the gate is shut.
#include "FuzzDriver.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandCatalogue.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"

#include <cstdio>
#include <cstdlib>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

// Whether the gate is open for the input being run. Half the inputs run with
// it open (by their length) so that the checks of the changing commands'
// arguments are reached too.
bool g_control_allowed = false;

[[noreturn]] void fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.left(400).constData());
    std::abort();
}

void read_declared(const VDLCommandArgs& args, const std::vector<VDLCommandArgument>& declared) {
    for (const VDLCommandArgument& arg : declared) {
        if (arg.type == QLatin1String("string")) {
            if (arg.required)
                (void)args.required_string(arg.name);
            else
                (void)args.one_of(arg.name, {QStringLiteral("main"), QStringLiteral("detached")});
        } else if (arg.type == QLatin1String("boolean")) {
            (void)args.boolean(arg.name);
        } else if (arg.type == QLatin1String("integer")) {
            (void)args.integer(arg.name);
            (void)args.integer(arg.name, 0, 500);
        } else if (arg.type == QLatin1String("number")) {
            (void)args.number(arg.name);
            (void)args.number(arg.name, 0.5, 4);
        } else if (arg.type == QLatin1String("string[]")) {
            (void)args.string_list(arg.name);
        } else {
            fail("a declared argument of an unknown type", arg.type.toUtf8());
        }
    }
}

// The program's catalogue with the work of every command that could touch
// notes, windows or files replaced by `read_declared`.
std::vector<VDLCommandEntry> harmless_catalogue(VDLCommandDispatcher& owner) {
    std::vector<VDLCommandEntry> catalogue = build_catalogue(owner);
    for (VDLCommandEntry& entry : catalogue) {
        if (entry.name == QLatin1String("ping") || entry.name == QLatin1String("commands"))
            continue;
        entry.run = [declared = entry.args, mutating = entry.mutating](const VDLCommandArgs& args,
                                                                       VDLAnswer answer) {
            if (mutating && mutating(args) && !g_control_allowed)
                fail("a changing command ran with the gate shut", args.cmd().toUtf8());
            read_declared(args, declared);
            answer({{QStringLiteral("args"), args.raw()}});
        };
    }
    return catalogue;
}

struct Channel {
    plat::ManualClock clock;
    plat::ScopedClock scoped{clock};
    // Owns the catalogue's "ping" and "commands"; reads the same environment.
    std::shared_ptr<VDLCommandDispatcher> owner;
    std::shared_ptr<VDLCommandDispatcher> dispatcher;

    Channel() {
        VDLCommandDispatcher::Environment environment{.data_loaded = [] { return true; },
                                                      .control_allowed = [] { return g_control_allowed; }};
        owner = VDLCommandDispatcher::make(environment);
        dispatcher = VDLCommandDispatcher::make(environment, harmless_catalogue(*owner));
    }
};

Channel& channel() {
    static Channel* made = new Channel; // never destroyed: the main queue may outlive a static
    return *made;
}

void start() {
    fuzz_support::start(true);
    (void)channel();
}

// A request with every declared argument of `entry` (or only the required
// ones) given a value of its type.
QByteArray request(const VDLCommandEntry& entry, bool all) {
    ValueMap map{{QStringLiteral("cmd"), entry.name}};
    for (const VDLCommandArgument& arg : entry.args) {
        if (!all && !arg.required)
            continue;
        Value value;
        if (arg.type == QLatin1String("string"))
            value = arg.name == QLatin1String("zguid")
                        ? Value(QStringLiteral("0F0E0D0C-0B0A-4909-8807-060504030201"))
                        : Value(QStringLiteral("main"));
        else if (arg.type == QLatin1String("boolean"))
            value = true;
        else if (arg.type == QLatin1String("integer"))
            value = 3;
        else if (arg.type == QLatin1String("number"))
            value = 1.5;
        else
            value = ValueList{QStringLiteral("work"), QStringLiteral("home")};
        map.insert(arg.name, value);
    }
    return plat::json_data(map).value_or({});
}

} // namespace

QList<QByteArray> larkspan_fuzz_seeds() {
    start();
    QList<QByteArray> seeds;
    for (const VDLCommandEntry& entry : channel().dispatcher->catalogue()) {
        seeds << request(entry, true);
        seeds << request(entry, false);
    }
    seeds << R"({"cmd":"list_notes","limit":1e300,"offset":-0.5,"sort":null,"tags":{}})"
          << R"({"cmd":"nope","cmd":"ping"})"
          << R"(["cmd","ping"])"
          << " \n\t " << QByteArray(70, '[') + QByteArray(70, ']')
          << R"({"cmd":"search","query":"\ud800 \u0000","limit":9223372036854775807})";
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start();
    Channel& ch = channel();
    g_control_allowed = size % 2 == 1;
    const QByteArray text = fuzz_support::bytes(data, size);

    std::vector<QByteArray> answers;
    auto reply = [&answers](QByteArray answer) { answers.push_back(std::move(answer)); };
    // The bus road answers a blank request itself and queues the rest.
    if (text.trimmed().isEmpty())
        reply(VDLCommandDispatcher::not_a_text_answer());
    else
        ch.dispatcher->submit(text, reply);
    plat::MainQueue::shared().pump();
    // Past the command time-out, so that its timer fires now and is freed.
    ch.clock.advance_seconds(VDLCommandDispatcher::command_timeout_seconds + 1);
    plat::MainQueue::shared().pump();

    if (answers.size() != 1)
        fail("not exactly one answer", text);
    const plat::Result<Value> answer = plat::json_value(answers.front());
    if (!answer || !answer.value().is_dictionary() ||
        !answer.value().to_dictionary().value(QStringLiteral("ok")).is_bool())
        fail("an answer that is not a JSON object with \"ok\"", answers.front());
    if (ch.dispatcher->busy())
        fail("the dispatcher is still busy after the answer", text);
    return 0;
}
