#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test. Exits non-zero on any failure. Extra arguments go to ctest
# (for example: tools/test.sh -R '^Platform\.Foundation').
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/test-locale.sh"
build_start=$SECONDS
"$root/tools/build.sh" Debug
build_seconds=$((SECONDS - build_start))
printf 'Build wall time: %dm%02ds\n' $((build_seconds / 60)) $((build_seconds % 60))
cd "$root/build/Debug"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
