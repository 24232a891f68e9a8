#!/usr/bin/env bash
# Runs every fuzz driver (tools/fuzz), or the ones named, for a given time
# each, and prints one summary line per driver. Non-zero when a driver
# crashed, ran an input past the time-out or went past the memory limit; the
# input is then in build/<dir>/findings/<driver>/.
#
#   tools/fuzz.sh [seconds per driver, default 60] [driver...]
#
# LARKSPAN_FUZZ_MODE=large runs the loop's large mode (inputs up to a few MB
# built from repeated pieces, and a time-per-byte check; FuzzMain.cpp), its
# findings in findings/<driver>.large; it needs the default engine.
#
# Drivers: PropertyList BinaryPlist Json Html Rtf Docx Odt Doc Zip KeyedArchive NotePackage Envelope
# Markdown CommandChannel.
# LARKSPAN_FUZZ_ENGINE=libfuzzer builds with clang, libFuzzer and both
# sanitizers (build/Fuzz-libfuzzer); the default, "loop", is a release build
# with the drivers' own mutation loop (build/Fuzz-loop), as the time limits
# are meant: no input over 2 s, no process past 1 GB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
drivers=("$@")
[[ ${#drivers[@]} -gt 0 ]] || drivers=(PropertyList BinaryPlist Json Html Rtf Docx Odt Doc Zip KeyedArchive NotePackage Envelope Markdown CommandChannel)
engine=${LARKSPAN_FUZZ_ENGINE:-loop}
mode=${LARKSPAN_FUZZ_MODE:-small}
mode_options=()
suffix=""
case $mode in
  small) ;;
  large) mode_options=(-large); suffix=".large" ;;
  *) echo "unknown LARKSPAN_FUZZ_MODE: $mode" >&2; exit 2 ;;
esac
[[ $mode == small || $engine == loop ]] || { echo "the large mode needs the loop engine" >&2; exit 2; }
build="$root/build/Fuzz-$engine"
"$root/tools/install-deps.sh"

options=(-DLARKSPAN_BUILD_FUZZ=ON -DLARKSPAN_BUILD_TESTS=OFF -DLARKSPAN_BUILD_BENCH=OFF)
case $engine in
  loop) options+=(-DCMAKE_BUILD_TYPE=Release) ;;
  libfuzzer)
    options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
              -DLARKSPAN_LIBFUZZER=ON -DLARKSPAN_SANITIZE=ON) ;;
  *) echo "unknown LARKSPAN_FUZZ_ENGINE: $engine" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" -j "${LARKSPAN_JOBS:-$(nproc)}" --target "${drivers[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
failed=0
for d in "${drivers[@]}"; do
  corpus="$build/corpus/$d"
  findings="$build/findings/$d$suffix"
  mkdir -p "$corpus" "$findings"
  log="$findings/log.txt"
  status=0
  if [[ $engine == libfuzzer ]]; then
    LARKSPAN_FUZZ_WRITE_SEEDS="$corpus" "$build/tools/fuzz/fuzz_$d" >/dev/null 2>&1
    (cd "$findings" && "$build/tools/fuzz/fuzz_$d" -max_total_time="$seconds" -timeout=2 \
       -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus") >"$log" 2>&1 || status=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    peak=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$d: $runs inputs, peak $peak MB, exit $status"
  else
    (cd "$findings" && "$build/tools/fuzz/fuzz_$d" -seconds="$seconds" -timeout=2 -rss_limit_mb=1024 \
       ${mode_options[@]+"${mode_options[@]}"} "$corpus") >"$log" 2>&1 || status=$?
    echo "$d: $(grep '^fuzz:' "$log" | tail -1 | sed 's/^fuzz: //'), exit $status"
  fi
  [[ $status -eq 0 ]] || { failed=1; tail -20 "$log" >&2; }
done
exit $failed
