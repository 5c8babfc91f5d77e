#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (Release) and runs them: the
# in-process Google Benchmark programs, then the whole-process harness, which
# prints one table of pagewright beside the floor responder and the reference
# server on the MCP TypeScript SDK, with the targets.
#
#   scripts/bench.sh [--quick] [--harness-only]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/install-packages.sh libbenchmark-dev

harness_args=()
micro=1
for arg in "$@"; do
  case "$arg" in
    --harness-only) micro=0 ;;
    *) harness_args+=("$arg") ;;
  esac
done

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGEWRIGHT_BENCH=ON >/dev/null
ninja -C build-bench pagewright fake_browser floor_responder json_bench base64_bench sealing_bench decode_bench completions_bench ready_browser
(cd bench/harness && npm ci --no-audit --no-fund --silent)
# The harness also calls a tool through the stand-in, so it is built first.
(cd browser-standin && npm ci --no-audit --no-fund --silent)
ninja -C build-bench quillet_browser_standin

if [ "$micro" = 1 ]; then
  for area in json base64 sealing decode completions; do
    echo "== ${area}_bench"
    "build-bench/bench/${area}_bench"
  done
fi

echo "== pagewright, the floor and the SDK reference over stdio"
node bench/harness/bench.mjs --build build-bench "${harness_args[@]}"

echo "== puppeteer calls and page context sizes on Chromium"
node bench/harness/browser.mjs --pagewright build-bench/pagewright
