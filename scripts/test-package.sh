#!/usr/bin/env bash
# The packages, made from the builds that the test command already has
# (build/ and build-windows/), so nothing is compiled again: the two Debian
# packages, their control fields, files and copyright files, pagewright
# unpacked and run, and an install under another prefix that starts its
# stand-in (tests/package/deb.test.mjs); then the Windows zip, unpacked, with
# its licence and notices and pagewright.exe run under Wine
# (tests/package/zip.test.mjs); then the MCP Bundle, unpacked, validated by
# the pinned packer, its manifest against the server's own tools/list, and
# its pagewright.exe run under Wine with the manifest's command line
# (tests/package/mcpb.test.mjs).
#
#   scripts/test-package.sh [deb] [zip] [mcpb]      (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
parts=${*:-deb zip mcpb}

# python3-debian reads the copyright files as Debian's tools do; CPack's
# Debian generator reads the programs' types with file.
scripts/install-packages.sh dpkg-dev file unzip python3-debian

wine_env() {
  export WINEPREFIX=$root/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null || true
}

for part in $parts; do
  case $part in
    deb)
      echo "== package: Debian"
      ninja -C build >/dev/null
      rm -f build/packages/*.deb
      (cd build && cpack -G DEB >/dev/null)
      (cd tests/package && PAGEWRIGHT_BUILD_DIR="$root/build" node --test --test-concurrency=1 deb.test.mjs)
      ;;
    zip)
      echo "== package: Windows zip"
      ninja -C build-windows >/dev/null
      rm -f build-windows/packages/*.zip
      (cd build-windows && cpack -G ZIP >/dev/null)
      wine_env
      (cd tests/package && node --test --test-concurrency=1 zip.test.mjs)
      ;;
    mcpb)
      echo "== package: MCP Bundle"
      ninja -C build >/dev/null
      ninja -C build-windows >/dev/null
      scripts/make-mcpb.sh >/dev/null
      wine_env
      (cd tests/package && node --test --test-concurrency=1 mcpb.test.mjs)
      ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
