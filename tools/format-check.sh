#!/usr/bin/env bash
# Fails on any C++ file of the tree that clang-format would change, naming
# each one. Fix a file with `clang-format-14 -i FILE`, or only the lines a
# change touched with `git diff -U0 HEAD | clang-format-diff-14 -p1 -i`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 64 -P "$(nproc)" clang-format-14 --dry-run -Werror
