#!/usr/bin/env bash
# Builds pagewright (and its tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's stand-in (build/quillet-browser) runs on the source folder's
# node_modules: its browser driver, from its lock file, when the lock file
# changed. The installed stand-in's tree is made by the install step instead
# (cmake/install.cmake).
if [ ! -f browser-standin/node_modules/.package-lock.json ] \
   || [ browser-standin/package-lock.json -nt browser-standin/node_modules/.package-lock.json ]; then
  (cd browser-standin && npm ci --no-audit --no-fund --silent)
fi
# The compile commands are clang-tidy's (scripts/check-style.sh).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
ninja -C build
