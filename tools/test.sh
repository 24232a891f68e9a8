#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test. Exits non-zero on any failure. Extra arguments go to ctest
# (for example: tools/test.sh -R '^Platform\.Foundation').
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/test-locale.sh"
"$root/tools/format-check.sh"
# Sets cpu_seconds to the CPU time (user + system) of the finished child
# processes so far: the second line of the shell's `times` ("1m2.5s 0m3.2s").
# `times` must run in this shell: in a command substitution it would count
# the subshell's children only.
times_file=$(mktemp)
xvfb_pid=""
cleanup() {
  rm -f "$times_file"
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
read_cpu_seconds() {
  times >"$times_file"
  cpu_seconds=$(tail -n 1 "$times_file" | tr -d s |
    awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t }')
}
build_start=$SECONDS
read_cpu_seconds
cpu_start=$cpu_seconds
# The fuzz drivers join the Debug build: the suite runs each briefly (tests
# labelled "fuzz"; `tools/test.sh -LE fuzz` leaves them out).
cmake -S "$root" -B "$root/build/Debug" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_BUILD_FUZZ=ON >/dev/null
"$root/tools/build.sh" Debug
build_seconds=$((SECONDS - build_start))
read_cpu_seconds
build_cpu=$((cpu_seconds - cpu_start))
printf 'Build wall time: %dm%02ds (CPU time: %dm%02ds)\n' $((build_seconds / 60)) $((build_seconds % 60)) \
  $((build_cpu / 60)) $((build_cpu % 60))
# The window tests run a second time on an X server (the ".X11." tests): a
# private Xvfb, so that their windows neither appear on the desktop nor
# take its focus. LARKSPAN_TEST_DISPLAY names another server instead.
# -noreset: by default the server resets whenever its last client leaves and
# drops every connection still in its handshake, so a test starting just as
# the others end fails with "could not connect to display".
if [[ -n "${LARKSPAN_TEST_DISPLAY:-}" ]]; then
  export DISPLAY="$LARKSPAN_TEST_DISPLAY"
else
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [[ -s "$display_file" ]] && break
    sleep 0.05
  done
  [[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
fi
cd "$root/build/Debug"
# Most tests spend their time waiting (on timers, child processes, the X
# server, web pages) rather than computing: twice as many tests as cores
# keep the cores busy. A test takes up to a gigabyte (a web page and its
# renderer), so no more than the free memory holds. LARKSPAN_TEST_JOBS
# overrides.
cores=$(nproc)
memory_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
test_jobs=$((2 * cores < memory_gb ? 2 * cores : memory_gb))
test_jobs=${LARKSPAN_TEST_JOBS:-$((test_jobs > 0 ? test_jobs : 1))}
tests_start=$SECONDS
read_cpu_seconds
cpu_start=$cpu_seconds
status=0
ctest --output-on-failure -j "$test_jobs" --timeout 300 "$@" || status=$?
tests_seconds=$((SECONDS - tests_start))
read_cpu_seconds
tests_cpu=$((cpu_seconds - cpu_start))
printf 'Test wall time: %dm%02ds (CPU time: %dm%02ds)\n' $((tests_seconds / 60)) $((tests_seconds % 60)) \
  $((tests_cpu / 60)) $((tests_cpu % 60))
exit $status
