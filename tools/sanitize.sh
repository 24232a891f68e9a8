#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/Sanitize and runs the tests under them (extra arguments go to ctest,
# for example: tools/sanitize.sh -R '^Platform\.Foundation'). Any report
# fails its test: memory errors, leaks and undefined behaviour alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/test-locale.sh"
build="$root/build/Sanitize"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_SANITIZE=ON \
  -DLARKSPAN_BUILD_BENCH=OFF >/dev/null
# LARKSPAN_SANITIZE_TARGETS="test_Platform_Net ..." builds only those test
# programs, to rerun a few tests while fixing (pair it with -R).
read -r -a targets <<<"${LARKSPAN_SANITIZE_TARGETS:-}"
cmake --build "$build" -j "${LARKSPAN_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}
# Libraries we don't build (fontconfig, Qt's plugins) keep some memory for
# the life of the process; those leaks are listed in sanitize.supp.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
# Sanitized tests run several times slower: a longer time-out.
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
