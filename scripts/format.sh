#!/usr/bin/env bash
# Lays out the project's own C and C++ files in the house style
# (.clang-format), in place. The layout check (scripts/check-style.sh) then
# passes. clang-format 14 is the one the check runs: another version may lay
# out some lines differently.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
scripts/style-files.sh | xargs -r "$format" -i
