#!/usr/bin/env bash
# Lays out the stand-in's JavaScript (browser-standin/: src, test, bin and
# its lint config) in its house style (browser-standin/.prettierrc), in
# place. The stand-in's style check (scripts/check-style.sh) then passes.
# The pinned prettier comes with the stand-in's development packages, which
# scripts/build.sh installs (npm ci).
set -euo pipefail
cd "$(dirname "$0")/../browser-standin"
if [ ! -x node_modules/.bin/prettier ]; then
  echo "!! browser-standin/node_modules/.bin/prettier is missing: scripts/build.sh installs it" >&2
  exit 1
fi
npm run --silent format
