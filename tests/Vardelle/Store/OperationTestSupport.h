#pragma once

#include "Vardelle/Store/QVRBaseOperation.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>

namespace vardelle_test {

inline bool await(std::binary_semaphore& signal) {
    return signal.try_acquire_for(std::chrono::seconds(30)); // a guard against a hang, never waited out
}

// An operation whose body the test supplies (by default it finishes without
// a result); counts how often it ran and how often each block ran.
class StepOp : public QVRBaseOperation {
public:
    std::function<plat::Result<void>(StepOp&)> body;
    std::atomic<int> runs{0};
    std::atomic<int> completes{0};
    std::atomic<int> ends{0};

    StepOp() {
        set_complete_block([this](QVRBaseOperation&) { ++completes; });
        set_end_block([this](QVRBaseOperation&) { ++ends; });
    }
    plat::Result<void> execute() override {
        ++runs;
        if (body)
            return body(*this);
        finish(std::nullopt, std::nullopt, true);
        return {};
    }
};
class OtherStepOp : public StepOp {};

// Bodies.
inline auto finishing_with(std::optional<plat::Value> result) {
    return [result](StepOp& op) {
        op.finish(result, std::nullopt, true);
        return plat::Result<void>{};
    };
}
inline auto finishing_with_error(plat::Error error) {
    return [error](StepOp& op) {
        op.finish(std::nullopt, error, true);
        return plat::Result<void>{};
    };
}
// Stays executing and tells the test that it has started.
inline auto staying_executing(std::binary_semaphore& started) {
    return [&started](StepOp&) {
        started.release();
        return plat::Result<void>{};
    };
}

} // namespace vardelle_test
