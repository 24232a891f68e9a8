// Linked into every test program: ctest runs a program once per test suite,
// and marks the run skipped when the program prints "[ ALL SKIPPED ]" (the
// pattern TestSuites.cmake gives it). That line comes only when every test
// that ran was skipped and nothing failed: ctest's skip pattern outranks a
// failing exit, so GoogleTest's own "[  SKIPPED ]" lines, printed for a
// skipped test among passing or failing ones, must not decide it.

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SkippedRunNotice : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        if (unit.Passed() && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
            std::printf("[ ALL SKIPPED ] every test that ran was skipped\n");
            std::fflush(stdout);
        }
    }
};

// The listeners outlive main(); GoogleTest deletes them.
const bool kAppended = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkippedRunNotice);
    return true;
}();

} // namespace
