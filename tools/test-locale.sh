#!/usr/bin/env bash
# The formatting tests run once under a comma-decimal locale (de_DE.UTF-8) to
# prove that numbers never follow the process locale. Generates it if missing.
set -euo pipefail
if locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  exit 0
fi
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || {
  echo "could not generate the de_DE.UTF-8 locale" >&2
  exit 1
}
