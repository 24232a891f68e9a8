#!/usr/bin/env bash
# Builds the threaded areas with ThreadSanitizer into build/Tsan and runs
# their tests: the queues (Platform.Dispatch), the store and its queue
# (Platform.Store), the sync servers and their notification listeners
# (Platform.Cloud, PostgreSQL included), and the application's store and
# documents (Vardelle.Store, Vardelle.Documents). Exits non-zero on any race
# report or failing test. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/Tsan"
# Line tables only: a race report names files and lines, and compiling
# takes less than with full debug info. The SQLite server's tests of several
# writer processes fork while threads run, which the sanitizer refuses; they
# test locking between processes, which it can't see anyway: ctest leaves
# them out of this tree.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_TSAN=ON \
  -DLARKSPAN_BUILD_BENCH=OFF -DLARKSPAN_DEBUG_INFO=-g1 \
  '-DLARKSPAN_TEST_EXCLUDE=SqliteCloudServerTest.FourProcessesWriting*:SqliteCloudServerTest.AWriterKilled*' >/dev/null
# Sanitized compiles and test runs take several times the memory of plain
# ones: at most 4 at a time unless LARKSPAN_JOBS says otherwise.
cores=$(nproc)
jobs=${LARKSPAN_JOBS:-$((cores < 4 ? cores : 4))}
cmake --build "$build" -j "$jobs" --target \
  test_Platform_Dispatch test_Platform_Store test_Platform_Cloud test_Platform_Cloud_Postgres \
  test_Vardelle_Store test_Vardelle_Documents
# Qt is not built with the sanitizer: its own locking is invisible to it, so
# the few reports inside Qt's event delivery are suppressed by name
# (tools/tsan.supp); our code has no suppression.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$root/tools/tsan.supp ${TSAN_OPTIONS:-}"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(Platform\.Dispatch|Platform\.Store|Platform\.Cloud|Vardelle\.Store|Vardelle\.Documents)\.' "$@"
