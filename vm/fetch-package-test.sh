#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# fetch-package.sh against a stand-in mirror (apt-get download and apt-cache show over a
# directory of packages, offline): the recorded version is taken when the mirror has it, a file
# of that version with another checksum is refused, a recorded version the mirror dropped gives
# way to the newest with a warning and a tree marked as not recorded, and a refresh records the
# newest version with its checksum.
#   fetch-package-test.sh FETCH_PACKAGE
set -u
fetch=${1:?usage: fetch-package-test.sh FETCH_PACKAGE}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
mkdir -p "$dir/mirror" "$dir/bin" "$dir/pkg"

# package VERSION: a package "zk-probe" of that version for arm64 in the mirror.
package() {
  rm -rf "$dir/pkg/tree"
  mkdir -p "$dir/pkg/tree/DEBIAN" "$dir/pkg/tree/usr/share/zk-probe"
  printf 'Package: zk-probe\nVersion: %s\nArchitecture: arm64\nMaintainer: CI <ci@example.org>\nDescription: probe\n' \
    "$1" >"$dir/pkg/tree/DEBIAN/control"
  echo "$1" >"$dir/pkg/tree/usr/share/zk-probe/version"
  dpkg-deb --build --root-owner-group "$dir/pkg/tree" "$dir/mirror/zk-probe_$(echo "$1" | sed 's/:/%3a/')_arm64.deb" >/dev/null
}
package 1:1.0-1
package 1:1.2-1
old_sum=$(sha256sum "$dir/mirror/zk-probe_1%3a1.0-1_arm64.deb" | cut -d' ' -f1)
new_sum=$(sha256sum "$dir/mirror/zk-probe_1%3a1.2-1_arm64.deb" | cut -d' ' -f1)

# apt-get download NAME:ARCH[=VERSION], apt-cache show NAME:ARCH and id (a normal user: no
# refresh of the lists) over the mirror directory.
cat >"$dir/bin/apt-get" <<EOF
#!/bin/sh
[ "\$1" = download ] || exit 100
case "\$2" in
  *=*) v=\${2#*=}; f="$dir/mirror/zk-probe_\$(echo "\$v" | sed 's/:/%3a/')_arm64.deb" ;;
  *) f=\$(ls "$dir/mirror"/zk-probe_*_arm64.deb | sort -V | tail -n 1) ;;
esac
[ -f "\$f" ] || { echo "E: Version not found" >&2; exit 100; }
cp "\$f" .
EOF
cat >"$dir/bin/apt-cache" <<EOF
#!/bin/sh
for f in "$dir/mirror"/zk-probe_*_arm64.deb; do echo "Version: \$(dpkg-deb -f "\$f" Version)"; done
EOF
printf '#!/bin/sh\necho 1000\n' >"$dir/bin/id"
chmod +x "$dir/bin/"*

# fetch [ENV...]: fetch-package.sh for zk-probe:arm64 into a new cache; output in $dir/out, the
# tree (its last line) in $tree.
fetch() {
  rm -rf "$dir/cache"
  env PATH="$dir/bin:$PATH" ZELKORA_VM_RECORD="$dir/record" "$@" sh "$fetch" "$dir/cache" zk-probe:arm64 \
    >"$dir/out" 2>&1
  rc=$?
  tree=$(tail -n 1 "$dir/out")
  return $rc
}
problem() {
  echo "FAILED: $1:"
  cat "$dir/out"
  failures=$((failures + 1))
}

header='# the record'
printf '%s\nzk-probe arm64 1:1.0-1 %s\n' "$header" "$old_sum" >"$dir/record"
if ! fetch; then
  problem "the recorded version, in the mirror"
elif [ "$(cat "$tree/usr/share/zk-probe/version")" != 1:1.0-1 ] || [ "$(cat "$tree/.recorded")" != yes ] ||
  grep -q WARNING "$dir/out"; then
  problem "the recorded version is not the one taken, as recorded and without a warning"
else
  echo "ok: the recorded version, not the newest"
fi

printf '%s\nzk-probe arm64 1:1.0-1 %s\n' "$header" "$new_sum" >"$dir/record"
if fetch; then
  problem "a recorded version with another checksum is taken"
elif ! grep -q "has SHA-256 $old_sum, not $new_sum as recorded" "$dir/out"; then
  problem "a recorded version with another checksum is refused without saying why"
else
  echo "ok: a recorded version with another checksum is refused"
fi

printf '%s\nzk-probe arm64 1:0.9-1 %s\n' "$header" "$old_sum" >"$dir/record"
if ! fetch; then
  problem "a recorded version the mirror dropped"
elif [ "$(cat "$tree/usr/share/zk-probe/version")" != 1:1.2-1 ] || [ "$(cat "$tree/.recorded")" != no ] ||
  ! grep -q 'WARNING: the mirror has no zk-probe:arm64 1:0.9-1 as recorded' "$dir/out"; then
  problem "a dropped version does not give way to the newest, marked and said"
else
  echo "ok: a dropped version gives way to the newest, with a warning"
fi

printf '%s\n' "$header" >"$dir/record"
if ! fetch; then
  problem "a package not recorded"
elif [ "$(cat "$tree/.recorded")" != no ] || ! grep -q 'WARNING: zk-probe:arm64 1:1.2-1 .* is not recorded' "$dir/out"; then
  problem "a package not recorded is not marked and said"
else
  echo "ok: a package not recorded is marked and said"
fi

printf '%s\nzk-probe arm64 1:1.0-1 %s\nzz-other arm64 2 abc\n' "$header" "$old_sum" >"$dir/record"
if ! fetch ZELKORA_VM_REFRESH=1; then
  problem "a refresh"
elif [ "$(cat "$tree/usr/share/zk-probe/version")" != 1:1.2-1 ] || [ "$(cat "$tree/.recorded")" != yes ] ||
  [ "$(cat "$dir/record")" != "$(printf '%s\nzk-probe arm64 1:1.2-1 %s\nzz-other arm64 2 abc' "$header" "$new_sum")" ]; then
  problem "a refresh does not take and record the newest version: $(cat "$dir/record")"
else
  echo "ok: a refresh records the newest version"
fi

[ "$failures" -eq 0 ]
