#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Runs scripts/install-deps.sh against stand-ins for dpkg, apt-get, sudo and id, and checks what
# each group asks apt for, that nothing runs when everything is installed, that a normal user
# goes through sudo with apt's settings, and that apt's output shows only when apt fails.
# Usage: install-deps-test.sh SOURCE_DIR
set -u
script="$1/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

mkdir -p "$work/bin"
# Every stand-in appends its command line to calls.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# dpkg-query -W -f=... PACKAGE: installed when listed in $FAKE_INSTALLED.
for p; do pkg=$p; done
grep -qx "$pkg" "$FAKE_INSTALLED" 2>/dev/null && printf 'install ok installed'
exit 0
STUB
cat > "$work/bin/dpkg" <<'STUB'
#!/bin/sh
echo "dpkg $*" >> "$FAKE_CALLS"
[ "$1" = --print-foreign-architectures ] && cat "$FAKE_ARCHS" 2>/dev/null
exit 0
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$FAKE_CALLS"
echo "Reading package lists... (apt's own chatter)"
case " $* " in *" install "*) [ -n "${FAKE_APT_FAIL:-}" ] && { echo "E: Unable to locate package"; exit 100; } ;; esac
exit 0
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >> "$FAKE_CALLS"
exec "$@"
STUB
# The arm64 overlay: unpacking and copying are only recorded.
for tool in dpkg-deb cp; do
  printf '#!/bin/sh\necho "%s $*" >> "$FAKE_CALLS"\n' "$tool" > "$work/bin/$tool"
done
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo "${FAKE_UID:-0}"
STUB
chmod +x "$work/bin/"*

# run NAME UID INSTALLED-FILE GROUP...: output in NAME.out, stand-in calls in NAME.calls.
run() {
  name=$1 uid=$2 installed=$3
  shift 3
  : > "$work/$name.calls"
  PATH="$work/bin:$PATH" FAKE_CALLS="$work/$name.calls" FAKE_INSTALLED="$installed" FAKE_UID="$uid" \
    FAKE_ARCHS="$work/archs" ZELKORA_ARM64_OVERLAY="$work/overlay" sh "$script" "$@" > "$work/$name.out" 2>&1
  echo $? > "$work/$name.rc"
}
installs() { grep -E '^apt-get( .*)? install ' "$work/$1.calls" | tr ' ' '\n'; }
asks_for() { installs "$1" | grep -qx "$2"; }

: > "$work/none"
# Packages each group must ask for on an empty machine, and ones it must leave alone.
while read -r group want refuse; do
  run "$group" 0 "$work/none" $group
  [ "$(cat "$work/$group.rc")" -eq 0 ] || fail "$group: exit $(cat "$work/$group.rc")"
  for p in $(echo "$want" | tr , ' '); do asks_for "$group" "$p" || fail "$group does not install $p"; done
  for p in $(echo "$refuse" | tr , ' '); do
    [ "$p" = - ] && continue
    asks_for "$group" "$p" && fail "$group installs $p, which it does not need"
  done
done <<'CASES'
demo cmake,ninja-build,g++,make,libudev-dev,umockdev,libumockdev-dev,nlohmann-json3-dev,libjpeg62-turbo-dev,libjpeg-turbo-progs libgtest-dev,libbenchmark-dev,v4l-utils,strace,qemu-system-x86,g++-aarch64-linux-gnu,qemu-user-static,lintian,libudev-dev:arm64,libcli11-dev,help2man
test cmake,libgtest-dev,libgmock-dev,libbenchmark-dev,v4l-utils,strace,tmux,gstreamer1.0-tools,gstreamer1.0-plugins-good,python3-jsonschema,file,ffmpeg,qemu-system-x86,busybox-static,cpio,kmod,xz-utils,libcli11-dev,help2man g++-aarch64-linux-gnu,qemu-user-static,qemu-system-arm,lintian,libudev-dev:arm64,stress-ng
cross cmake,g++-aarch64-linux-gnu,binutils-aarch64-linux-gnu,qemu-user-static,qemu-system-arm,libudev-dev:arm64,libgtest-dev:arm64,libjpeg62-turbo-dev:arm64,libcli11-dev libgtest-dev,strace,qemu-system-x86,lintian
packages cmake,dpkg-dev,lintian,file g++-aarch64-linux-gnu,libgtest-dev,qemu-system-x86,libcli11-dev,stress-ng
load cmake,stress-ng,util-linux libgtest-dev,g++-aarch64-linux-gnu,qemu-system-x86,lintian
format clang-format-14,git libgtest-dev,g++-aarch64-linux-gnu,qemu-system-x86,lintian,stress-ng
CASES

# Only the cross group adds the arm64 architecture.
for group in demo test packages; do
  grep -q -- '--add-architecture' "$work/$group.calls" && fail "$group adds an architecture"
done
grep -qx 'dpkg --add-architecture arm64' "$work/cross.calls" || fail "cross does not add the arm64 architecture"
# libumockdev-dev and umockdev of arm64 are unpacked beside, never installed over the amd64 ones.
grep -Eq '^apt-get( .*)? download .*libumockdev-dev:arm64 umockdev:arm64' "$work/cross.calls" ||
  fail "cross does not fetch the overlay's packages"
for group in demo test cross packages; do
  asks_for "$group" libumockdev-dev:arm64 && fail "$group installs libumockdev-dev:arm64"
  asks_for "$group" umockdev:arm64 && fail "$group installs umockdev:arm64"
done

# apt's own output stays in the log: the demo on an empty machine prints a few lines of its own.
grep -q 'Reading package lists' "$work/demo.out" && fail "apt's output reaches the terminal: $(cat "$work/demo.out")"
[ "$(wc -l < "$work/demo.out")" -le 4 ] || fail "the demo's set-up prints $(wc -l < "$work/demo.out") lines"

# Everything installed: silent, and neither apt nor sudo runs.
installs test | grep -v '^-' | grep -v '^$' | grep -v '^\(apt-get\|install\|-y\)$' > "$work/all"
run complete 1000 "$work/all" demo test
[ "$(cat "$work/complete.rc")" -eq 0 ] || fail "complete: exit $(cat "$work/complete.rc")"
[ -s "$work/complete.out" ] && fail "prints with everything installed: $(cat "$work/complete.out")"
[ -s "$work/complete.calls" ] && grep -q 'apt-get\|sudo' "$work/complete.calls" && fail "runs apt with everything installed"

# One package missing: only it is asked for.
grep -vx strace "$work/all" > "$work/all-but-strace"
run one 0 "$work/all-but-strace" test
[ "$(installs one | grep -c '^[a-z0-9]')" -gt 0 ] || fail "nothing installed for a missing strace"
installs one | grep -qx strace || fail "strace not installed"
installs one | grep -qx cmake && fail "an installed package is asked for again"

# A normal user: every apt call through sudo, with apt's settings passed through env (sudo
# drops the environment).
run user 1000 "$work/none" demo
grep '^apt-get' "$work/user.calls" > "$work/user.apt"
[ -s "$work/user.apt" ] || fail "no apt call for a normal user"
sudo_calls=$(grep -c '^sudo env DEBIAN_FRONTEND=noninteractive apt-get' "$work/user.calls")
[ "$sudo_calls" -eq "$(wc -l < "$work/user.apt")" ] || fail "apt runs without sudo or without its settings: $(cat "$work/user.calls")"
# Root: no sudo.
grep -q '^sudo' "$work/demo.calls" && fail "root goes through sudo"

# apt fails: the script fails and shows apt's message.
FAKE_APT_FAIL=1 run broken 0 "$work/none" demo
[ "$(cat "$work/broken.rc")" -ne 0 ] || fail "a failed install exits 0"
grep -q 'E: Unable to locate package' "$work/broken.out" || fail "apt's error is not shown: $(cat "$work/broken.out")"

# An unknown group is refused before anything runs.
run unknown 0 "$work/none" demo nonsense
[ "$(cat "$work/unknown.rc")" -eq 2 ] || fail "unknown group: exit $(cat "$work/unknown.rc")"
[ -s "$work/unknown.calls" ] && grep -q apt-get "$work/unknown.calls" && fail "apt runs for an unknown group"

[ $status -eq 0 ] && echo "install-deps: groups, silence, sudo and failures as expected"
exit $status
