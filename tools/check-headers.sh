#!/usr/bin/env bash
# Compiles every header of Platform, Orvane and Vardelle on its own (the
# "header-check" target): fails on a header that does not include what it
# uses. The unity build cannot see that, since it compiles several files as
# one. Uses the Debug build tree; extra arguments go to the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/Debug"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
jobs=${LARKSPAN_JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs" --target header-check "$@"
