#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# The README's "Try it without a camera" runs as written after `make demo`: from a folder laid out
# as the tree (its build/demo is the build under test, which has the same programs at the same
# places), every command succeeds, the demo leaves decodable frames and the two-camera scenario
# shows both cameras' nodes. Its lines of the zelkora tool run as written after `make build`.
# Usage: readme-walk-through-test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
source=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work/build"
ln -s "$build" "$work/build/demo"
ln -s "$source/scenarios" "$work/scenarios"

# block HEADING: the first sh block after the heading.
block() {
  awk -v heading="$1" '$0 == heading { section = 1 } section && /^```sh$/ { inside = 1; next }
       inside && /^```$/ { exit } inside { print }' "$source/README.md"
}
block '## Try it without a camera' > "$work/walk.sh"
grep -q 'zelkora-demo' "$work/walk.sh" || { echo "FAIL: no walk-through in $source/README.md"; exit 1; }
grep -q 'build/full' "$work/walk.sh" && { echo "FAIL: the walk-through needs more than make demo builds"; exit 1; }

status=0
(cd "$work" && sh -e walk.sh > out.txt 2>&1) || status=$?
fail() { echo "FAIL: $*"; cat "$work/out.txt"; exit 1; }
[ $status -eq 0 ] || fail "the walk-through ended with status $status"
for n in 0 1 2 3; do
  [ -s "$work/frames/$n.mjpg" ] || fail "no frame $n.mjpg"
done
[ "$(head -c 2 "$work/frames/0.ppm")" = P6 ] || fail "frames/0.mjpg did not decode to a picture"
for node in video0 video1 video2 video3 media0 media1; do
  grep -qx "$node" "$work/out.txt" || fail "/dev/$node not listed under the two-camera scenario"
done

if [ -x "$build/zelkora" ]; then
  ln -s "$build" "$work/build/full"
  block '## The `zelkora` tool' > "$work/tool.sh"
  grep -q 'zelkora list' "$work/tool.sh" || fail "no lines of the tool in $source/README.md"
  (cd "$work" && sh -e tool.sh > out.txt 2>&1) || fail "the tool's lines ended with status $?"
  grep -q '^1     /dev/video2  SPCA2281 ' "$work/out.txt" || fail "list shows no second camera"
  [ -s "$work/saved/manifest.json" ] || fail "backup saved no manifest"
  grep -qx '2 camera(s) identified' "$work/out.txt" || fail "check identified not both cameras"
fi
echo "README walk-through: runs as written on what make demo builds (and the tool's lines on make build)"
