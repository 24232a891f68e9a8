#pragma once

#include "Platform/Foundation/Value.h"

#include <memory>
#include <optional>
#include <stdexcept>

// A refusal that the client reads: `message` becomes the answer's "error".
struct VDLCommandError {
    QString message;
};

// One parsed command and the readers with which a command reads its
// arguments. JSON null counts as absent for every reader. Each reader refuses
// with a VDLCommandError (thrown) naming the command and the key.
class VDLCommandArgs {
public:
    VDLCommandArgs(QString cmd, plat::ValueMap raw, std::shared_ptr<const bool> finished = {});

    const QString& cmd() const { return m_cmd; }
    const plat::ValueMap& raw() const { return m_raw; }

    // True once the command has answered or timed out. A command whose work
    // goes on after its time-out checks this before any change it would
    // make, so that a client told "did not finish" finds nothing half done.
    bool finished() const { return m_finished && *m_finished; }

    bool has(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    QString required_string(const QString& key, bool allow_empty = false) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<std::int64_t> integer(const QString& key, std::optional<std::int64_t> min = {},
                                        std::optional<std::int64_t> max = {}) const;
    std::optional<double> number(const QString& key, std::optional<double> min = {},
                                 std::optional<double> max = {}) const;
    std::optional<QStringList> string_list(const QString& key) const;
    std::optional<QString> one_of(const QString& key, const QStringList& allowed) const;

    // Refuses keys other than "cmd" that are not among `declared`.
    void check_unknown_keys(const QStringList& declared) const;

private:
    plat::Value present(const QString& key) const;
    [[noreturn]] void refuse(const QString& key, const QString& rest) const;

    QString m_cmd;
    plat::ValueMap m_raw;
    std::shared_ptr<const bool> m_finished;
};
