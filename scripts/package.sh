#!/usr/bin/env bash
# Builds the packages: the two Debian packages from the Release build in
# build/ (build/packages/pagewright_<version>_amd64.deb, the server, and
# build/packages/pagewright-standin_<version>_all.deb, the stand-in browser
# application) and, from the windows preset in build-windows/, the Windows
# zip and the MCP Bundle for desktop clients
# (build-windows/packages/pagewright-<version>-windows-x86_64.zip and .mcpb).
# Folders already built are reused as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# dpkg-shlibdeps computes the package's dependencies on shared libraries;
# CPack's Debian generator reads the programs' types with file.
scripts/install-packages.sh dpkg-dev file
scripts/install-packages.sh --no-install-recommends g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev

echo "== Debian packages"
scripts/build.sh
rm -f build/packages/*.deb
(cd build && cpack -G DEB >/dev/null)
ls build/packages/*.deb

echo "== Windows zip"
# RapidJSON is headers only; the cross build sees them here, apart from the
# build machine's other headers.
mkdir -p build-windows/cross/include
ln -sfn /usr/include/rapidjson build-windows/cross/include/rapidjson
# A fresh folder is configured without the tests (they need the cross-built
# GoogleTest that scripts/test-windows.sh makes); one that has them keeps them.
[ -f build-windows/CMakeCache.txt ] || cmake --preset windows -DPAGEWRIGHT_TESTS=OFF >/dev/null
ninja -C build-windows
rm -f build-windows/packages/*.zip
(cd build-windows && cpack -G ZIP >/dev/null)
ls build-windows/packages/*.zip

echo "== MCP Bundle"
scripts/make-mcpb.sh
