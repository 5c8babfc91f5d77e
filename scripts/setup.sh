#!/usr/bin/env bash
# Installs what building and testing pagewright needs on Debian 12, by
# package name, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev rapidjson-dev libgtest-dev libgmock-dev)
# The sanitizer builds and the fuzz targets: clang, its sanitizer and
# libFuzzer runtimes, and llvm-symbolizer for readable reports.
packages+=(clang libclang-rt-14-dev llvm-14)
# The style checks (scripts/check-style.sh): Debian 12's clang-format and
# clang-tidy.
packages+=(clang-format-14 clang-tidy-14)
# The stand-in browser application drives Debian's Chromium, and runs tool
# processes in a bubblewrap sandbox.
packages+=(chromium bubblewrap util-linux)
# Node.js for the stand-in and the tests' clients: a machine's own is kept;
# without one, Debian's (18.19 on Debian 12) is what the stand-in starts on.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
