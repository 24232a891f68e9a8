/*
 * Keeps the open transactions on one stack. Settings are written to the top frame, and an implicit
 * transaction is opened when there is none; reads go from the innermost frame outwards to the
 * first that has a value. Animations count themselves into the completion groups of all open
 * frames. A group's block is posted once its frame is committed and its count is back at zero,
 * whichever comes last.
 */
#include "Platform/Layers/LayerTransaction.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Layers/TransactionState.h"

#include <utility>

namespace plat {

namespace {

struct Frame {
    // Set only by top_frame on an empty stack, so an implicit frame is always the bottom one.
    bool implicit = false;
    std::optional<bool> disable_actions;
    std::optional<double> duration;
    std::optional<TimingFunction> timing;
    // Shared, because running animations still count on the group after the frame is popped.
    std::shared_ptr<layers_detail::CompletionGroup> group =
        std::make_shared<layers_detail::CompletionGroup>();
    std::uint64_t id = 0; // of the outermost transaction it belongs to
};

struct State {
    std::vector<Frame> stack;
    std::uint64_t next_id = 1;
    // Ids rise and only one outermost transaction is open at a time, so one number covers all
    // finished ones. Id 0 counts as committed from the start.
    std::uint64_t committed_through = 0;
    // The implicit transaction is due (its turn of the main loop came) but
    // explicit transactions were still open on top of it.
    bool implicit_commit_due = false;
};

State& state() {
    static State s;
    return s;
}

void fire_when_done(const std::shared_ptr<layers_detail::CompletionGroup>& group) {
    if (!group->committed || group->pending > 0 || group->fired)
        return;
    group->fired = true;
    if (group->block)
        layers_detail::post_to_main_loop(std::move(group->block));
}

// Needs a non-empty stack. When the last explicit frame above a due implicit one goes, the
// implicit one is committed too, since its posted turn has already passed.
void commit_top() {
    State& s = state();
    Frame frame = std::move(s.stack.back());
    s.stack.pop_back();
    frame.group->committed = true;
    fire_when_done(frame.group);
    if (s.stack.empty())
        s.committed_through = frame.id;
    else if (s.stack.size() == 1 && s.stack.front().implicit && s.implicit_commit_due)
        commit_top();
}

void commit_implicit_on_turn() {
    State& s = state();
    // A flush may have committed the implicit transaction before this turn came.
    if (s.stack.empty() || !s.stack.front().implicit)
        return;
    if (s.stack.size() == 1)
        commit_top();
    else
        s.implicit_commit_due = true;
}

Frame& top_frame() {
    State& s = state();
    if (s.stack.empty()) {
        Frame frame;
        frame.implicit = true;
        frame.id = s.next_id++;
        // Nothing else clears the flag, so a value left from the previous implicit transaction
        // ends here.
        s.implicit_commit_due = false;
        s.stack.push_back(std::move(frame));
        layers_detail::post_to_main_loop(commit_implicit_on_turn);
    }
    // The reference holds only until the stack next changes.
    return s.stack.back();
}

template <class T> std::optional<T> innermost(std::optional<T> Frame::*field) {
    const State& s = state();
    for (auto it = s.stack.rbegin(); it != s.stack.rend(); ++it)
        if ((*it).*field)
            return (*it).*field;
    return std::nullopt;
}

} // namespace

void LayerTransaction::begin() {
    State& s = state();
    Frame frame;
    // Nested transactions share the outermost id, so has_committed turns true for it only when the
    // whole stack is done.
    frame.id = s.stack.empty() ? s.next_id++ : s.stack.front().id;
    s.stack.push_back(std::move(frame));
}

void LayerTransaction::commit() {
    State& s = state();
    // A commit without its begin does nothing; an implicit transaction ends by flush or by its
    // main loop turn.
    if (s.stack.empty() || s.stack.back().implicit)
        return;
    commit_top();
}

void LayerTransaction::flush() {
    State& s = state();
    if (s.stack.size() == 1 && s.stack.front().implicit)
        commit_top();
}

bool LayerTransaction::disableActions() {
    return layers_detail::actions_disabled();
}

void LayerTransaction::setDisableActions(bool disable) {
    top_frame().disable_actions = disable;
}

double LayerTransaction::animationDuration() {
    return layers_detail::duration_set().value_or(0.25);
}

void LayerTransaction::setAnimationDuration(double seconds) {
    top_frame().duration = seconds < 0 ? 0 : seconds;
}

std::optional<TimingFunction> LayerTransaction::animationTimingFunction() {
    return layers_detail::timing_set();
}

void LayerTransaction::setAnimationTimingFunction(std::optional<TimingFunction> timing) {
    // Null clears only this frame's choice; an outer frame's timing then applies.
    top_frame().timing = timing;
}

void LayerTransaction::setCompletionBlock(std::function<void()> block) {
    top_frame().group->block = std::move(block);
}

namespace layers_detail {

CompletionGroups open_groups() {
    // Called for its effect: with nothing open, it opens the implicit transaction, so the list is
    // never empty.
    top_frame();
    CompletionGroups groups;
    for (const Frame& frame : state().stack)
        groups.push_back(frame.group);
    return groups;
}

void animation_started(const CompletionGroups& groups) {
    for (const auto& group : groups)
        ++group->pending;
}

// Takes the same groups that were given to animation_started; otherwise the counts would not
// return to zero.
void animation_ended(const CompletionGroups& groups) {
    for (const auto& group : groups) {
        --group->pending;
        fire_when_done(group);
    }
}

std::uint64_t outermost_transaction() {
    top_frame();
    return state().stack.front().id;
}

bool has_committed(std::uint64_t transaction) {
    return transaction <= state().committed_through;
}

bool actions_disabled() {
    return innermost(&Frame::disable_actions).value_or(false);
}

std::optional<double> duration_set() {
    return innermost(&Frame::duration);
}

std::optional<TimingFunction> timing_set() {
    return innermost(&Frame::timing);
}

void post_to_main_loop(std::function<void()> work) {
    MainQueue::shared().async(std::move(work));
}

} // namespace layers_detail

} // namespace plat
