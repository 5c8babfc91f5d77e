#!/usr/bin/env bash
# The style checks: first the stand-in's JavaScript, its layout
# (browser-standin/.prettierrc; scripts/format-standin.sh applies it) and its
# lint rules (browser-standin/eslint.config.mjs), with no warning let
# through; then the C++ code: the layout of the project's own files
# (.clang-format; scripts/format.sh applies it), then clang-tidy's checks
# (.clang-tidy) over src/ with the compile commands of build/ (made by
# scripts/build.sh). Windows files are checked by the Windows build's
# warnings only: their compile commands need the cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== style: stand-in (prettier, eslint)"
# Both are the stand-in's pinned development packages (npm ci in scripts/build.sh).
if [ ! -x browser-standin/node_modules/.bin/eslint ] || [ ! -x browser-standin/node_modules/.bin/prettier ]; then
  echo "!! browser-standin/node_modules lacks eslint or prettier: scripts/build.sh installs them" >&2
  exit 1
fi
standin=0
if ! (cd browser-standin && npm run --silent check-layout); then
  echo "!! the stand-in's layout differs from browser-standin/.prettierrc: scripts/format-standin.sh lays the files out" >&2
  standin=1
fi
(cd browser-standin && npm run --silent lint) || { echo "!! eslint found problems in the stand-in (above)" >&2; standin=1; }
[ "$standin" -eq 0 ] || exit 1

format=$(command -v clang-format-14 || command -v clang-format)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

echo "== style: layout (clang-format)"
if ! scripts/style-files.sh | xargs -r "$format" --dry-run --Werror; then
  echo "!! the layout differs from .clang-format: scripts/format.sh lays the files out" >&2
  exit 1
fi

echo "== style: clang-tidy"
if [ ! -f build/compile_commands.json ]; then
  echo "!! build/compile_commands.json is missing: scripts/build.sh makes it" >&2
  exit 1
fi
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
find src -type f \( -name '*.cc' -o -name '*.cpp' \) ! -name '*_win32.cc' | LC_ALL=C sort |
  xargs -r -P "$jobs" -n 4 "$tidy" -p build --quiet >"$report" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed in system headers; only
# findings are shown.
grep -v ' warnings\? generated\.$' "$report" || true
if [ "$status" -ne 0 ]; then
  echo "!! clang-tidy found problems (above)" >&2
  exit 1
fi
