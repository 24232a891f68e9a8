#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
# Arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh" Release vardelle
exec "$root/build/Release/Vardelle/vardelle" "$@"
