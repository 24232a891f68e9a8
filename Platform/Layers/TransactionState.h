#pragma once

// What layers and animations need from the open transactions. Private to
// Platform/Layers.

#include "Platform/Layers/TimingFunction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat::layers_detail {

// The completion of one transaction: how many of the animations added
// inside it still run.
struct CompletionGroup {
    std::function<void()> block;
    int pending = 0;
    bool committed = false;
    bool fired = false;
};
using CompletionGroups = std::vector<std::shared_ptr<CompletionGroup>>;

// The groups of every open transaction, innermost last (opening the
// implicit transaction when none is open). An animation added now belongs
// to each of them: the caller counts it with animation_started().
CompletionGroups open_groups();
void animation_started(const CompletionGroups& groups);
// Once per animation, when it ends or leaves its layer.
void animation_ended(const CompletionGroups& groups);

// The outermost open transaction (opening the implicit one when none is
// open), and whether a transaction has committed.
std::uint64_t outermost_transaction();
bool has_committed(std::uint64_t transaction);

// The values set on the open transactions, innermost first.
bool actions_disabled();
std::optional<double> duration_set();
std::optional<TimingFunction> timing_set();

// Runs `work` on a later turn of the main loop (the main queue).
void post_to_main_loop(std::function<void()> work);

} // namespace plat::layers_detail
