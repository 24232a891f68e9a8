#!/usr/bin/env bash
# Runs a test program on an X server of its own when it runs on X
# (QT_QPA_PLATFORM=xcb), and as it is otherwise.
#
# The X clipboard belongs to the display: two tests sharing one server can
# take it from each other between one's copy and its paste. Tests that put
# something on the clipboard and read it back run here, each on a private
# Xvfb, so the suite can still run them side by side.
set -uo pipefail
if [[ "${QT_QPA_PLATFORM:-}" != xcb ]]; then
  exec "$@"
fi
display_file=$(mktemp)
# -noreset: a test whose first connection closes before another opens
# (a child program started later) finds the server still there.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 200); do
  [[ -s "$display_file" ]] && break
  sleep 0.02
done
[[ -s "$display_file" ]] || { echo "own-display.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$display_file")" "$@"
