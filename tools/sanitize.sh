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
# ctest lists each program's tests just before running them, and a program
# that fails while listing (a report from a static initialiser, say) stops
# the whole run with a bare CMake error. Each program lists its tests here
# first, so that such a failure names its program and shows its report.
listing_failed=0
while IFS= read -r program; do
  if ! errors=$("$program" --gtest_list_tests 2>&1 >/dev/null); then
    echo "sanitize.sh: $program fails while listing its tests:" >&2
    head -40 <<<"$errors" >&2
    listing_failed=1
  fi
done < <(find "$build/tests" -type f -name 'test_*' -perm -u+x)
[[ $listing_failed -eq 0 ]] || exit 1
# Tests that open web pages. QtWebEngine frees some of its own (Chromium's)
# objects with a sized delete whose size isn't the one allocated, inside
# libQt6WebEngineCore and never through our code, whenever a page goes away:
# ASan's new-delete-type-mismatch check would stop every one of these tests.
# They run with that one check off; every other check stays on, and every
# other test keeps it. Its child processes (QtWebEngineProcess) are not ours
# and run unsanitized.
web_pages='\.(WebViewTest|WebEngineWarmUpTest|WebAttachment[A-Za-z]*Test|WebTemplateTest|ChartPageTest|MathPageTest|FileIntakeTest)$'
# Sanitized tests run several times slower: a longer time-out.
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@" -E "$web_pages" || status=$?
# The web-page tests among those asked for, by exact name: a second -R would
# replace the caller's own.
mapfile -t pages < <(ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p' | grep -E -- "$web_pages" || true)
if [[ ${#pages[@]} -gt 0 ]]; then
  names=$(printf '%s\n' "${pages[@]}" | sed 's/[.]/\\./g' | paste -sd'|')
  ASAN_OPTIONS="$ASAN_OPTIONS:new_delete_type_mismatch=0" \
    ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@" -R "^($names)\$" || status=$?
fi
exit $status
