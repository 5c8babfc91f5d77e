#!/usr/bin/env bash
# pagewright on a stock Debian 12, as a new user meets it: a minimal root of
# its own (debootstrap), whose only Node.js is Debian's 18; the two Debian
# packages installed there with apt-get; then, inside it, the stand-in's own
# suite on that Node.js, and one session of the official MCP SDK client with
# the installed pagewright, which starts the installed stand-in.
#
# Runs as root, and changes nothing of the machine's own packages. The root is
# made from the Debian mirror (and security archive) that this machine's apt
# uses, with Debian's nodejs and npm installed and the packages that the two
# .deb files pull in downloaded into its apt cache; it is kept as a tarball in
# ${TMPDIR:-/tmp}/pagewright-debian12, named by the ISO week and by a digest
# of what goes into it, so later runs in the same week only unpack it. Each
# run unpacks a fresh copy and works in it inside a mount and process
# namespace of its own: every mount is made there and goes with it, and every
# process started inside ends when the namespace's first process does. npm
# packages inside come from the committed lock files (npm ci).
#
#   scripts/test-debian12.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian12: needs root (debootstrap, mount and process namespaces)" >&2
  exit 1
fi
scripts/install-packages.sh --no-install-recommends debootstrap dpkg-dev file

# The packages, from the build the test command already has.
ninja -C build >/dev/null
rm -f build/packages/*.deb
(cd build && cpack -G DEB >/dev/null 2>&1)
debs=(build/packages/pagewright_*_amd64.deb build/packages/pagewright-standin_*_all.deb)

# This machine's Debian archives, as apt sees them (sources.list or deb822).
archive_of() {
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' \
    | awk -v release="$1" '$1 == release { print $2; exit }'
}
mirror=$(archive_of bookworm)
security=$(archive_of bookworm-security)
if [ -z "$mirror" ]; then
  echo "test-debian12: this machine's apt has no bookworm archive to bootstrap from" >&2
  exit 1
fi

# What the root holds beyond debootstrap's minimal base: Node.js and npm
# from Debian, the certificates npm needs, and (downloaded, not installed)
# what the two packages depend on and recommend.
base_packages=(nodejs npm ca-certificates)
cache=${TMPDIR:-/tmp}/pagewright-debian12
mkdir -p "$cache"
run=$(mktemp -d "$cache/run.XXXXXX")
cleanup() {
  # Nothing is mounted below $run on this side (the namespace's mounts are
  # its own); an interrupted run is checked all the same before removal.
  if grep -qF " $run/" /proc/self/mountinfo; then
    echo "test-debian12: mounts left below $run; not removed" >&2
  else
    rm -rf "$run"
  fi
}
trap cleanup EXIT

# in_namespace ROOT COMMAND...: runs COMMAND as the first process of a new
# mount and process namespace whose root is ROOT, with a fresh /proc, the
# machine's /dev and /sys, and its own /tmp, /run and /dev/shm. The root
# becomes a mount point and is switched to with pivot_root, so that
# bubblewrap inside can make its own namespaces (it cannot under chroot).
in_namespace() {
  local root=$1
  shift
  timeout --kill-after=30 1200 unshare --mount --pid --fork --kill-child --propagation private \
    bash -euo pipefail -c '
      root=$1; shift
      mount --bind "$root" "$root"
      mount -t proc proc "$root/proc"
      mount --rbind /sys "$root/sys"
      mount --rbind /dev "$root/dev"
      mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
      mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
      mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
      mkdir -p "$root/.host"
      cd "$root"
      pivot_root . .host
      cd /
      umount -l /.host
      rmdir /.host
      exec /usr/sbin/chroot / /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
    ' in_namespace "$root" "$@"
}

# ---- The root, made once a week ---------------------------------------------
# bootstrap_root FOLDER: a minimal Debian 12 with Debian's nodejs and npm, up
# to date, and what the two packages pull in waiting in its apt cache.
bootstrap_root() {
  local fresh=$1
  debootstrap --variant=minbase --components=main bookworm "$fresh" "$mirror" >"$run/debootstrap.log" 2>&1 \
    || { tail -20 "$run/debootstrap.log" >&2; return 1; }
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
  } >"$fresh/etc/apt/sources.list"
  # What Debian's installer writes: localhost is both loopback addresses.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' \
    >"$fresh/etc/hosts"
  cp /etc/resolv.conf "$fresh/etc/resolv.conf"
  mkdir -p "$fresh/opt/pagewright-test/debs"
  cp "${debs[@]}" "$fresh/opt/pagewright-test/debs/"
  in_namespace "$fresh" bash -euo pipefail -c "
    apt-get update -qq
    apt-get upgrade -y -qq >/dev/null
    apt-get install -y -qq --no-install-recommends ${base_packages[*]} >/dev/null
    apt-get install -y -qq --download-only /opt/pagewright-test/debs/*.deb >/dev/null
  "
  rm -rf "$fresh/opt/pagewright-test"
}

key=$( { echo "$mirror $security ${base_packages[*]}"
         for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Depends Recommends; done
         declare -f bootstrap_root in_namespace; } | sha256sum | cut -c1-16)
week=$(date +%G-W%V)
tarball=$cache/bookworm-$week-$key.tar.gz
if [ ! -f "$tarball" ]; then
  echo "== Debian 12 root: bootstrapping from $mirror (cached as $tarball)"
  started=$SECONDS
  bootstrap_root "$run/bootstrap"
  # Roots of earlier weeks are stale.
  find "$cache" -maxdepth 1 -name 'bookworm-*.tar.gz' ! -name "bookworm-$week-*" -delete
  tar -C "$run/bootstrap" --numeric-owner -cf - . | gzip -1 >"$tarball.$$.part"
  mv "$tarball.$$.part" "$tarball"
  rm -rf "$run/bootstrap"
  echo "-- bootstrapped in $((SECONDS - started)) s"
fi

# ---- One run, in a fresh copy -----------------------------------------------
echo "== Debian 12 root: installing the packages, the stand-in's suite, one SDK client session"
started=$SECONDS
new=$run/root
mkdir "$new"
tar -C "$new" --numeric-owner -xzf "$tarball"
cp /etc/resolv.conf "$new/etc/resolv.conf"
# The certificate authorities this machine's administrator added, for a
# network whose way to the npm registry is signed by one of them.
shopt -s nullglob
local_authorities=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
[ ${#local_authorities[@]} -eq 0 ] || cp "${local_authorities[@]}" "$new/usr/local/share/ca-certificates/"
test_dir=$new/opt/pagewright-test
mkdir -p "$test_dir/debs" "$test_dir/source"
cp "${debs[@]}" "$test_dir/debs/"
# The sources the tests run from, as the work tree has them (no node_modules:
# npm ci makes those inside).
tar -cf - --exclude=node_modules --exclude='*.log' browser-standin tests docs | tar -C "$test_dir/source" -xf -

cat >"$test_dir/inside.sh" <<'INSIDE'
set -euo pipefail
readlink /proc/self/ns/pid >/opt/pagewright-test/namespace-pid
cd /opt/pagewright-test
update-ca-certificates >/dev/null 2>&1
# tally LOG STATUS: the passes and failures of a node --test run, for the
# closing line; a run that failed without counting a failure counts one.
tally() {
  local pass fail
  pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$1" | tail -1)
  fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$1" | tail -1)
  [ "$2" -eq 0 ] || [ "${fail:-0}" -gt 0 ] || fail=1
  echo "${pass:-0} ${fail:-0}" >>tally
}
echo "-- apt-get install ./pagewright_*.deb ./pagewright-standin_*.deb"
apt-get install -y -q ./debs/*.deb >apt.log 2>&1 || { tail -30 apt.log; exit 1; }
echo "   $(grep -c '^Setting up' apt.log) packages set up"
dpkg-query -W -f='   ${Package} ${Version}\n' pagewright pagewright-standin nodejs chromium bubblewrap
echo "-- $(command -v node) $(node --version)"
pagewright --version

echo "-- stand-in suite on Node.js $(node --version)"
(cd source/browser-standin && npm ci --no-audit --no-fund --silent)
(cd source/browser-standin && node --test test/*.test.mjs) >standin.log 2>&1 && standin=0 || standin=$?
tally standin.log "$standin"
grep -E '^# (tests|pass|fail|cancelled|skipped|duration_ms)' standin.log || tail -30 standin.log
# What this Node.js cannot run, with why (Node 18 counts a skipped suite nowhere).
sed -nE 's/^ *ok [0-9]+ - (.*) # SKIP ?(.*)$/   skipped: \1 (\2)/p' standin.log
[ "$standin" -eq 0 ] || grep -B2 -A30 '^not ok' standin.log | head -120 || true

echo "-- an SDK client session with /usr/bin/pagewright and its stand-in"
(cd source/tests/e2e && npm ci --no-audit --no-fund --silent)
(cd source/tests/e2e && PAGEWRIGHT_BIN=/usr/bin/pagewright node --test --test-concurrency=1 standin.test.mjs) >session.log 2>&1 \
  && session=0 || session=$?
tally session.log "$session"
grep -E '^(ok|not ok) |^# (pass|fail)' session.log || tail -30 session.log
[ "$session" -eq 0 ] || grep -A30 '^not ok' session.log | head -80 || true
[ "$standin" -eq 0 ] && [ "$session" -eq 0 ]
INSIDE

status=0
in_namespace "$new" bash /opt/pagewright-test/inside.sh || status=$?

# The namespace is gone with its first process: no process of it is left.
if [ -f "$test_dir/namespace-pid" ]; then
  namespace=$(cat "$test_dir/namespace-pid")
  for ns in /proc/[0-9]*/ns/pid; do
    if [ "$(readlink "$ns" 2>/dev/null)" = "$namespace" ]; then
      echo "test-debian12: a process of the root's namespace is still running: ${ns%/ns/pid}" >&2
      status=1
    fi
  done
fi
echo "-- Debian 12 run: $((SECONDS - started)) s"
passed=0
failed=0
if [ -f "$test_dir/tally" ]; then
  while read -r pass fail; do
    passed=$((passed + pass))
    failed=$((failed + fail))
  done <"$test_dir/tally"
fi
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "debian12: $passed passed, $failed failed"
exit "$status"
