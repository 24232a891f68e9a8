/*
 * Takes JSON command texts, runs them one at a time on the main queue and answers in JSON. submit
 * hops to that queue, enqueue stores the text, pump takes the next one and arms its time-out, and
 * execute parses and checks it before run_entry calls the catalogue's function, after
 * wait_for_data where notes are needed. Results, refusals and the time-out of a started command
 * meet in finish: the first one wins, clears the busy flag and pumps again. Queue, flag and
 * generation have no lock, so the private methods must stay on the main queue.
 */
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandCatalogue.h"

using plat::Value;
using plat::ValueMap;

namespace {

ValueMap refusal(const QString& message) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

double monotonic_seconds() {
    return std::chrono::duration<double>(plat::Clock::current().monotonic()).count();
}

// Dates become ISO 8601 text in UTC; everything else the writer takes as it is.
Value json_ready(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Dictionary: {
        ValueMap out;
        const ValueMap& map = *value.dictionary_if();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            out.insert(it.key(), json_ready(it.value()));
        return out;
    }
    case Value::Kind::Array: {
        plat::ValueList out;
        for (const Value& item : *value.array_if())
            out.append(json_ready(item));
        return out;
    }
    case Value::Kind::Date:
        // This format has whole seconds, so fractions are dropped: 14:30:05.7 at UTC+2 ends in
        // T12:30:05Z.
        return value.to_date().to_qdatetime().toUTC().toString(Qt::ISODate);
    case Value::Kind::Data:
    case Value::Kind::Object:
        return value.description();
    default:
        return value;
    }
}

} // namespace

// One command from the moment it leaves the queue: its finished flag, its
// completion and its number, shared by its answer paths and its time-out.
struct VDLCommandDispatcher::Running {
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
    Completion completion;
    std::uint64_t generation = 0;
    // Weak, so a time-out still pending does not keep the dispatcher alive.
    std::weak_ptr<VDLCommandDispatcher> dispatcher;
};

VDLCommandDispatcher::VDLCommandDispatcher(Environment environment, std::vector<VDLCommandEntry> catalogue)
    : m_environment(std::move(environment)), m_catalogue(std::move(catalogue)) {}

const std::shared_ptr<VDLCommandDispatcher>& VDLCommandDispatcher::shared() {
    // Allocated and never freed, so no static destructor takes the dispatcher away at exit. Until
    // set_environment is called, its empty environment counts as "notes not loaded" and "control
    // not allowed".
    static const auto* dispatcher = new std::shared_ptr<VDLCommandDispatcher>(make({}));
    return *dispatcher;
}

std::shared_ptr<VDLCommandDispatcher> VDLCommandDispatcher::make(Environment environment,
                                                                 std::vector<VDLCommandEntry> catalogue) {
    // make_shared cannot reach the private constructor. A shared owner is required: without one,
    // weak_from_this in pump yields nothing and finish could not start the next command.
    return std::shared_ptr<VDLCommandDispatcher>(
        new VDLCommandDispatcher(std::move(environment), std::move(catalogue)));
}

QByteArray VDLCommandDispatcher::not_a_text_answer() {
    return encode_answer(refusal(QStringLiteral(
        "do script takes a JSON command as text, e.g. do script \"{\\\"cmd\\\":\\\"ping\\\"}\".")));
}

QByteArray VDLCommandDispatcher::encode_answer(const ValueMap& answer) {
    return plat::json_data_or(json_ready(answer), plat::JsonUnencodableAnswer);
}

const std::vector<VDLCommandEntry>& VDLCommandDispatcher::catalogue() {
    // Filled on first use and then left alone; entry_named and wait_for_data keep pointers into
    // this vector and rely on that.
    if (m_catalogue.empty())
        m_catalogue = build_catalogue(*this);
    return m_catalogue;
}

const VDLCommandEntry* VDLCommandDispatcher::entry_named(const QString& name) {
    for (const VDLCommandEntry& cmd_entry : catalogue()) {
        if (cmd_entry.name == name)
            return &cmd_entry;
    }
    return nullptr;
}

void VDLCommandDispatcher::submit(QByteArray text, Completion completion) {
    std::weak_ptr<VDLCommandDispatcher> weak = weak_from_this();
    plat::MainQueue::shared().async(
        [weak, text = std::move(text), completion = std::move(completion)]() mutable {
            if (auto self = weak.lock())
                self->enqueue(std::move(text), std::move(completion));
        });
}

void VDLCommandDispatcher::enqueue(QByteArray text, Completion completion) {
    // A client that floods the channel is told so instead of growing the
    // queue without end; the commands already queued keep their turn.
    if (m_queue.size() >= max_queue_length) {
        // The running command has left the queue and is not counted: with one running and 64
        // waiting, the next is refused. No Running exists for it yet, so the refusal bypasses
        // finish and goes out ahead of the answers still due.
        completion(encode_answer(
            refusal(QStringLiteral("too many commands are waiting (%1); try again when they have answered.")
                        .arg(max_queue_length))));
        return;
    }
    m_queue.emplace_back(std::move(text), std::move(completion));
    pump();
}

void VDLCommandDispatcher::pump() {
    if (m_busy || m_queue.empty())
        return;
    m_busy = true;
    auto running = std::make_shared<Running>();
    running->generation = ++m_generation;
    running->dispatcher = weak_from_this();
    // Moved out before pop_front destroys the element; text is then a local that lives until
    // execute returns.
    auto [text, completion] = std::move(m_queue.front());
    m_queue.pop_front();
    running->completion = std::move(completion);

    // Never cancelled: after the command has answered, finish ignores it.
    plat::MainQueue::shared().perform_after(
        running.get(), "timeout", plat::duration_from_seconds(command_timeout_seconds),
        [running] { finish(running, refusal(QStringLiteral("the command did not finish within 25 s."))); });
    // The time-out is already armed, so its 25 s count from leaving the queue and include the wait
    // for the notes. That wait takes about 15 s at most, which leaves some 10 s for the work.
    execute(text, running);
}

void VDLCommandDispatcher::finish(const std::shared_ptr<Running>& running, const ValueMap& answer) {
    // The flag is set before the completion runs, so a second answer, even one made from inside
    // the completion, is dropped.
    if (*running->finished)
        return;
    *running->finished = true;
    // Answering comes before pump. For a command that answers at once, its successor is therefore
    // started before its own run call has returned.
    running->completion(encode_answer(answer));
    if (auto self = running->dispatcher.lock(); self && self->m_generation == running->generation) {
        self->m_busy = false;
        self->pump();
    }
}

void VDLCommandDispatcher::execute(const QByteArray& text, const std::shared_ptr<Running>& running) {
    // Measured before trimming and parsing. Exactly 4194304 bytes still pass; the shift by 20
    // turns that number into the 4 of the message.
    if (text.size() > max_request_bytes) {
        finish(running,
               refusal(QStringLiteral("the command is larger than %1 MB.").arg(max_request_bytes >> 20)));
        return;
    }
    plat::JsonReadOptions options;
    options.max_depth = max_json_depth;
    const plat::Result<Value> parsed = plat::json_value(text.trimmed(), options);
    // Valid JSON that is no object, such as [1], shares the last branch with broken text; only
    // excessive depth has its own message.
    if (parsed && parsed.value().is_dictionary()) {
        // parsed below
    } else if (!parsed && parsed.error().code == int(plat::JsonError::TooDeep)) {
        finish(
            running,
            refusal(QStringLiteral("the command is nested more than %1 levels deep.").arg(max_json_depth)));
        return;
    } else {
        finish(running, refusal(QStringLiteral(
                            "a command is a JSON object with a string \"cmd\", e.g. {\"cmd\":\"ping\"}.")));
        return;
    }
    const ValueMap raw = parsed.value().to_dictionary();
    // Held here: the borrowed text below lives only as long as this value.
    const Value cmd_value = raw.value(QStringLiteral("cmd"));
    const QString* cmd = cmd_value.string_if();
    if (!cmd || cmd->isEmpty()) {
        finish(running, refusal(QStringLiteral("the JSON object has no string \"cmd\".")));
        return;
    }
    const VDLCommandEntry* cmd_entry = entry_named(*cmd);
    if (!cmd_entry) {
        plat::ValueList names;
        for (const VDLCommandEntry& entry : catalogue())
            names.append(entry.name);
        ValueMap answer = refusal(QStringLiteral("unknown command \u201C%1\u201D.").arg(*cmd));
        answer.insert(QStringLiteral("commands"), names);
        finish(running, answer);
        return;
    }
    auto args = std::make_shared<VDLCommandArgs>(*cmd, raw, running->finished);
    try {
        // Undeclared keys are refused before the gate, so a misspelt argument is reported even
        // while external control is off.
        args->check_unknown_keys(cmd_entry->arg_names());
        // A command without mutating never meets the gate, and an unset control_allowed counts as
        // a no.
        if (cmd_entry->mutating && cmd_entry->mutating(*args) &&
            !(m_environment.control_allowed && m_environment.control_allowed())) {
            ValueMap answer = refusal(QStringLiteral(
                "external control is disabled: turn on Vardelle \u25B8 Preferences\u2026 \u25B8 Advanced "
                "\u25B8 "
                "\u201CAllow external control (MCP)\u201D to let scripts and MCP clients change notes. "
                "Reading still works with it off."));
            answer.insert(QStringLiteral("control"), false);
            finish(running, answer);
            return;
        }
    } catch (const VDLCommandError& error) {
        finish(running, refusal(error.message));
        return;
    }
    if (!cmd_entry->needs_data)
        run_entry(*cmd_entry, args, running);
    else
        wait_for_data(*cmd_entry, args, running, monotonic_seconds() + data_wait_seconds);
}

void VDLCommandDispatcher::wait_for_data(const VDLCommandEntry& cmd_entry,
                                         const std::shared_ptr<VDLCommandArgs>& args,
                                         const std::shared_ptr<Running>& running, double deadline) {
    if (*running->finished)
        return;
    // Tested before the deadline, so notes that are there at the last poll still count. An unset
    // data_loaded means not loaded.
    if (m_environment.data_loaded && m_environment.data_loaded()) {
        run_entry(cmd_entry, args, running);
        return;
    }
    // The deadline is an absolute reading handed on unchanged from poll to poll. It falls before
    // the general time-out, so the client gets this more exact reason.
    if (monotonic_seconds() >= deadline) {
        finish(running,
               refusal(QStringLiteral("Larkspan is still loading its notes; try again in a moment.")));
        return;
    }
    // The entry belongs to the dispatcher's catalogue, so its pointer is used only after the lock
    // has succeeded.
    std::weak_ptr<VDLCommandDispatcher> weak = weak_from_this();
    const VDLCommandEntry* entry = &cmd_entry; // the catalogue never changes once built
    plat::MainQueue::shared().perform_after(running.get(), "wait_for_data",
                                            plat::duration_from_seconds(data_poll_seconds),
                                            [weak, entry, args, running, deadline] {
                                                if (auto self = weak.lock())
                                                    self->wait_for_data(*entry, args, running, deadline);
                                            });
}

void VDLCommandDispatcher::run_entry(const VDLCommandEntry& cmd_entry,
                                     const std::shared_ptr<VDLCommandArgs>& args,
                                     const std::shared_ptr<Running>& running) {
    VDLAnswer answer = [running](ValueMap result) {
        // A command may set ok itself, to false for a failure found after run has returned;
        // without it the answer counts as a success.
        if (!result.contains(QStringLiteral("ok")))
            result.insert(QStringLiteral("ok"), true);
        finish(running, result);
    };
    try {
        // The arguments go in by reference and are not kept here after the call, so a command that
        // answers later must copy what it needs first. The catches likewise cover only what is
        // thrown during this call.
        cmd_entry.run(*args, std::move(answer));
    } catch (const VDLCommandError& error) {
        finish(running, refusal(error.message));
    } catch (const plat::Error& error) {
        // A store or document failure that a command passed on unchanged.
        finish(running, refusal(args->cmd() + QStringLiteral(": ") + error.description));
    } catch (const std::exception& error) {
        finish(running, refusal(args->cmd() + QStringLiteral(": ") + QString::fromUtf8(error.what())));
    }
}
