#!/usr/bin/env bash
# The Windows x86-64 build, tested under Wine: installs what is missing,
# cross-builds GoogleTest and pagewright.exe into build-windows/, and runs the
# unit tests, the end-to-end scenarios and the Windows checks with a Wine
# prefix inside build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 googletest rapidjson-dev procps)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
scripts/install-packages.sh --no-install-recommends "${packages[@]}"

echo "== cross-building GoogleTest"
cross=$build/cross
if [ ! -f "$cross/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$cross" >/dev/null
  ninja -C "$build/googletest" install >/dev/null
fi
# RapidJSON is headers only; the cross build sees them here, apart from the
# build machine's other headers.
mkdir -p "$cross/include"
ln -sfn /usr/include/rapidjson "$cross/include/rapidjson"

echo "== cross-building pagewright.exe"
cmake --preset windows -DPAGEWRIGHT_TESTS=ON >/dev/null
# Test programs whose source is gone or renamed must not run from an older build.
ninja -C "$build" -t cleandead >/dev/null
ninja -C "$build"
dlls=$(x86_64-w64-mingw32-objdump -p "$build/pagewright.exe" | awk '/DLL Name/ {print $3}' | sort | tr '\n' ' ')
echo "pagewright.exe needs: $dlls"
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | bcrypt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll) ;;
    *) echo "pagewright.exe needs a DLL that Windows does not ship: $dll" >&2; exit 1 ;;
  esac
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=C.UTF-8
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null || true
wineserver -p 60 >/dev/null 2>&1 </dev/null || true  # one server for every run below (one may run already)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

passed=0
failed=0

echo "== unit tests under Wine"
for exe in "$build"/tests/unit/bin/*_test.exe; do
  name=$(basename "$exe" .exe)
  # Through a file: Wine's background services keep any pipe they inherit open.
  if timeout 300 wine "$exe" >"$build/unit-test.log" 2>&1; then status=0; else status=$?; fi
  output=$(cat "$build/unit-test.log")
  summary=$(grep -E '^\[==========\] [0-9]+ tests? from' <<<"$output" | tail -1 || true)
  n_pass=$(grep -oE '^\[  PASSED  \] [0-9]+' <<<"$output" | grep -oE '[0-9]+$' || echo 0)
  n_fail=$(grep -oE '^\[  FAILED  \] [0-9]+ test' <<<"$output" | grep -oE '[0-9]+' || echo 0)
  if [ "$status" -ne 0 ] && [ "$n_fail" -eq 0 ]; then n_fail=1; fi
  passed=$((passed + n_pass))
  failed=$((failed + n_fail))
  echo "-- $name: $n_pass passed, $n_fail failed ${summary:+($summary)}"
  # A program that crashed or hung prints no failure lines: show its last lines instead.
  [ "$n_fail" -eq 0 ] || { grep -E 'Failure|FAILED|Which is|^  ' <<<"$output" || tail -20 <<<"$output"; } | head -40
done

echo "== end-to-end tests under Wine"
# The harness runs "pagewright" and "tests/unit/bin/fake_browser" from
# PAGEWRIGHT_BUILD_DIR; these wrappers run the Windows programs instead. The
# server's copy of pagewright.exe goes beside the wrapper's copy, so its own
# folder is the one the harness chose.
e2e_bin=$build/e2e-bin
mkdir -p "$e2e_bin/tests/unit/bin"
cat >"$e2e_bin/pagewright" <<WRAPPER
#!/bin/sh
here=\$(dirname "\$0")
[ -f "\$here/pagewright.exe" ] || cp "$build/pagewright.exe" "\$here/pagewright.exe"
exec wine "\$here/pagewright.exe" "\$@"
WRAPPER
cat >"$e2e_bin/tests/unit/bin/fake_browser" <<WRAPPER
#!/bin/sh
exec wine "$build/tests/unit/bin/fake_browser.exe" "\$@"
WRAPPER
chmod +x "$e2e_bin/pagewright" "$e2e_bin/tests/unit/bin/fake_browser"

(cd tests/e2e && [ -d node_modules/@modelcontextprotocol ] || npm ci --no-audit --no-fund --silent)

# run_node_tests FOLDER BUILD_DIR [node --test arguments...]
run_node_tests() {
  local folder=$1 build_dir=$2 output status
  shift 2
  if (cd "$folder" && PAGEWRIGHT_BUILD_DIR=$build_dir node --test --test-concurrency=1 "$@" >"$build/node-test.log" 2>&1); then status=0; else status=$?; fi
  output=$(cat "$build/node-test.log")
  echo "$output" | grep -E '^(ok|not ok) ' || true
  [ "$status" -eq 0 ] || echo "$output" | grep -A25 '^not ok' | head -80
  local n_pass n_fail
  n_pass=$(grep -oE '^# pass [0-9]+' <<<"$output" | grep -oE '[0-9]+' || echo 0)
  n_fail=$(grep -oE '^# fail [0-9]+' <<<"$output" | grep -oE '[0-9]+' || echo 0)
  if [ "$status" -ne 0 ] && [ "$n_fail" -eq 0 ]; then n_fail=1; fi
  passed=$((passed + n_pass))
  failed=$((failed + n_fail))
}

run_node_tests tests/e2e "$e2e_bin" tools.test.mjs sdk.test.mjs
# All protocol scenarios but the log-file one, which compares the log's own
# path with the harness's POSIX form of it (pagewright.exe writes the Windows form).
run_node_tests tests/e2e "$e2e_bin" \
  --test-name-pattern='^(initialize|before initialize|tools/list|protocol errors|a batch|input that is not JSON|the syntax reference|a client that closes)' \
  protocol.test.mjs

echo "== Windows checks under Wine"
run_node_tests tests/e2e-windows "$build" windows.test.mjs

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
