#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

#include <QByteArray>

#include <deque>
#include <memory>

// Runs the commands of the channel one at a time on the main queue, with a
// time-out, in the order of checks every command passes (parsing, catalogue,
// undeclared keys, the external-control gate, the wait for the notes).
class VDLCommandDispatcher : public std::enable_shared_from_this<VDLCommandDispatcher> {
public:
    using Completion = std::function<void(QByteArray answer)>;

    // What the dispatcher reads of the rest of the program.
    struct Environment {
        // The application delegate's loaded flag; false when there is none.
        std::function<bool()> data_loaded;
        // The gate "LarkspanAllowExternalControl", read anew for every command.
        std::function<bool()> control_allowed;
    };

    static constexpr qsizetype max_request_bytes = 4 * 1024 * 1024;
    static constexpr std::size_t max_queue_length = 64;
    static constexpr int max_json_depth = 64;
    static constexpr double command_timeout_seconds = 25.0;
    static constexpr double data_wait_seconds = 15.0;
    static constexpr double data_poll_seconds = 0.1;

    static const std::shared_ptr<VDLCommandDispatcher>& shared();
    // A dispatcher of its own (tests; the shared one uses the same code).
    // An empty `catalogue` means the program's own, built on first use.
    static std::shared_ptr<VDLCommandDispatcher> make(Environment environment,
                                                      std::vector<VDLCommandEntry> catalogue = {});

    void set_environment(Environment environment) { m_environment = std::move(environment); }
    const Environment& environment() const { return m_environment; }

    // Queues a command text; `completion` is called exactly once, on the
    // main queue, with the answer text.
    void submit(QByteArray text, Completion completion);

    // The answer for a request that is not a text or is blank, given at once.
    static QByteArray not_a_text_answer();

    // Answer dictionary to compact JSON with sorted keys and "\/".
    static QByteArray encode_answer(const plat::ValueMap& answer);

    const std::vector<VDLCommandEntry>& catalogue();
    const VDLCommandEntry* entry_named(const QString& name);

    bool busy() const { return m_busy; }

private:
    VDLCommandDispatcher(Environment environment, std::vector<VDLCommandEntry> catalogue);

    struct Running;
    void enqueue(QByteArray text, Completion completion);
    void pump();
    void execute(const QByteArray& text, const std::shared_ptr<Running>& running);
    void wait_for_data(const VDLCommandEntry& cmd_entry, const std::shared_ptr<VDLCommandArgs>& args,
                       const std::shared_ptr<Running>& running, double deadline);
    void run_entry(const VDLCommandEntry& cmd_entry, const std::shared_ptr<VDLCommandArgs>& args,
                   const std::shared_ptr<Running>& running);
    static void finish(const std::shared_ptr<Running>& running, const plat::ValueMap& answer);

    Environment m_environment;
    std::deque<std::pair<QByteArray, Completion>> m_queue;
    bool m_busy = false;
    std::uint64_t m_generation = 0;
    std::vector<VDLCommandEntry> m_catalogue;
};
