#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# ---- Style (the stand-in: prettier, eslint; C++: layout, clang-tidy), and
# the paths the documents name and the commit convention, before the long
# stages -------------------------------------------------------------------
scripts/check-style.sh
node scripts/check-docs.mjs
scripts/check-commits.sh

echo "== unit tests"
ctest --test-dir build --output-on-failure -j2

echo "== stand-in browser application"
node --test browser-standin/test/*.test.mjs

echo "== end-to-end tests"
(cd tests/e2e && npm ci --no-audit --no-fund --silent && node --test --test-concurrency=1)

# ---- Reliability (sanitizers and fuzzing) ----------------------------------
# Every unit and end-to-end test again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzz target
# for about a minute; see scripts/test-reliability.sh.
echo "== reliability"
scripts/test-reliability.sh

# ---- Windows (the users' target) -------------------------------------------
# The Windows x86-64 program, cross-built with mingw-w64, and its unit and
# end-to-end tests under Wine; see scripts/test-windows.sh.
echo "== windows"
scripts/test-windows.sh

# ---- Packages --------------------------------------------------------------
# The Debian packages, the Windows zip and the MCP Bundle, made from the two
# builds above and checked unpacked; see scripts/test-package.sh.
echo "== packages"
scripts/test-package.sh

# ---- Debian 12 -------------------------------------------------------------
# The two Debian packages installed with apt-get in a minimal Debian 12 root
# of its own, and the stand-in's suite and an SDK client session run there on
# Debian's Node.js 18; see scripts/test-debian12.sh.
echo "== debian 12"
scripts/test-debian12.sh
