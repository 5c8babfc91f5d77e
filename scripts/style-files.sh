#!/usr/bin/env bash
# The project's own C and C++ files that the layout check covers, one a line:
# the program, the unit tests and their support, the fake browser
# application, the fuzz targets and the micro benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests/unit tests/support tests/fake_browser fuzz bench/micro -type f \
  \( -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort
