#!/usr/bin/env bash
# Builds pagewright (and its tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The stand-in's browser driver, from its lock file, when the lock file changed.
if [ ! -f browser-standin/node_modules/.package-lock.json ] \
   || [ browser-standin/package-lock.json -nt browser-standin/node_modules/.package-lock.json ]; then
  (cd browser-standin && npm ci --no-audit --no-fund --silent)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
