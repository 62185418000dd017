#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Runs the demonstration program against the virtual camera and checks the frames it saved.
# Usage: scripts/run-demo.sh BUILD_DIR [SCENARIO.json]   (make demo passes build/demo)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/full}" && pwd)
scenario=$(realpath "${2:-$root/scenarios/demo.json}")
out="$build/demo-frames"

rm -rf "$out"
mkdir -p "$out"
cd "$out"
echo "== zelkora-demo on the virtual camera ($scenario), frames in $out"
# The demo waits for Enter twice: before setting the format and before taking frames.
printf '\n\n' | "$build/zelkora-vcam-run" "$scenario" "$build/capture/zelkora-demo"

echo "== saved frames"
status=0
found=0
for frame in "$out"/*.mjpg; do
  [ -e "$frame" ] || continue
  found=$((found + 1))
  size=$(wc -c < "$frame")
  if command -v djpeg > /dev/null 2>&1; then
    if djpeg -pnm -outfile "$out/.decoded.pnm" "$frame" 2> /dev/null; then
      echo "$(basename "$frame"): $size bytes, JPEG $(head -n 2 "$out/.decoded.pnm" | tail -n 1)"
    else
      echo "$(basename "$frame"): $size bytes, NOT a decodable JPEG"
      status=1
    fi
  else
    echo "$(basename "$frame"): $size bytes"
  fi
done
rm -f "$out/.decoded.pnm"
if [ "$found" -eq 0 ]; then
  echo "no frame was saved"
  status=1
fi
exit $status
