#!/usr/bin/env bash
# Compiles every header of Platform, Orvane and Vardelle on its own (the
# "header-check" target): fails on a header that does not include what it
# uses. The unity build cannot see that, since it compiles several files as
# one. Uses the Debug build tree; extra arguments go to the build.
#
# LARKSPAN_HEADERS_SINCE=<commit>, the last commit whose check passed
# (.ci/run reads it from .ci/last-passed): compiles only the headers that changed
# since, and those that include one of them through any chain of project
# includes. A header can only break by a change to itself or to what it
# includes, so the rest would pass as before. Every header is compiled when
# the commit is unknown here (a shallow clone), or a top-level build file or
# the package list changed (new flags, a new compiler, other Qt headers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/Debug"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
jobs=${LARKSPAN_JOBS:-$(nproc)}

# Prints the headers to check (paths from the root), or "all".
headers_to_check() {
  local since=$1 changed
  if ! changed=$(git -C "$root" diff --name-only "$since" -- 2>/dev/null); then
    echo all
    return
  fi
  # The top-level build files and the package list reach every header; a
  # folder's own CMakeLists.txt reaches the headers under it (its settings,
  # its dependencies), and those that include them.
  if grep -qE '^((Platform|Orvane|Vardelle)/)?CMakeLists\.txt$|^cmake/|^tools/packages\.txt$' <<<"$changed"; then
    echo all
    return
  fi
  local folder
  for folder in $(sed -nE 's@^((Platform|Orvane|Vardelle)/.+)/CMakeLists\.txt$@\1@p' <<<"$changed"); do
    [[ -d "$root/$folder" ]] || continue
    changed+=$'\n'$(cd "$root" && find "$folder" -name '*.h')
  done
  # The include graph of the headers: lines "header included-header". A
  # header is affected when it changed or includes an affected one.
  (cd "$root" && grep -rHo --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' \
    Platform Orvane Vardelle || true) |
    sed -E 's/^([^:]*):.*"([^"]*)"$/\1 \2/' |
    awk '
      NR == FNR { hit[$0] = 1; next }
      { n++; from[n] = $1; to[n] = $2 }
      END {
        do {
          grew = 0
          for (i = 1; i <= n; i++)
            if (hit[to[i]] && !hit[from[i]]) { hit[from[i]] = 1; grew = 1 }
        } while (grew)
        for (h in hit)
          if (hit[h] && h ~ /^(Platform|Orvane|Vardelle)\/.*\.h$/) print h
      }' <(printf '%s\n' "$changed") -
}

if [[ -z "${LARKSPAN_HEADERS_SINCE:-}" ]]; then
  cmake --build "$build" -j "$jobs" --target header-check "$@"
  exit 0
fi
selected=$(headers_to_check "$LARKSPAN_HEADERS_SINCE")
if [[ "$selected" == all ]]; then
  echo "Header check: every header (the last passed commit or the build changed)"
  cmake --build "$build" -j "$jobs" --target header-check "$@"
  exit 0
fi
# Each header's object in the header-check target, by its path.
mapfile -t objects < <(cd "$build" && ninja -t targets all | sed -n 's/^\(CMakeFiles\/[^ ]*_headers\.dir\/header-check\/\(.*\)\.cpp\.o\): .*/\2 \1/p' |
  awk 'NR == FNR { want[$0] = 1; next } want[$1] { print $2 }' <(printf '%s\n' "$selected") -)
echo "Header check: ${#objects[@]} headers changed since $LARKSPAN_HEADERS_SINCE or include one that did"
[[ ${#objects[@]} -gt 0 ]] || exit 0
cmake --build "$build" -j "$jobs" --target "${objects[@]}" "$@"
