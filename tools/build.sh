#!/usr/bin/env bash
# Configures and builds into build/<type>. Usage: tools/build.sh <Debug|Release> [targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
type=${1:-Debug}
shift || true
"$root/tools/install-deps.sh"
build="$root/build/$type"
# Configure every time: folders join the build when their CMakeLists.txt
# appears, which an incremental build alone would not notice.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
jobs=${LARKSPAN_JOBS:-$(nproc)}
if [[ $# -gt 0 ]]; then
  cmake --build "$build" -j "$jobs" --target "$@"
else
  cmake --build "$build" -j "$jobs"
fi
