#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# The maintenance API page's example, compiled as it stands and run on the virtual camera with one
# camera and with none (where a device point is null and must not be used).
# Usage: readme-example-test.sh PAGE CC INCLUDE_DIR LIBZELKORA VCAM_RUN DEMO_SCENARIO WORK_DIR
set -eu
readme=$1 cc=$2 include=$3 library=$4 vcam_run=$5 scenario=$6 work=$7
rm -rf "$work"
mkdir -p "$work"

# The first C block of the page.
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' "$readme" > "$work/example.c.in"
grep -q 'Camera_Device_Point_Init' "$work/example.c.in" || { echo "no maintenance example in $readme"; exit 1; }
{
  printf '#include <stdio.h>\n#include "camera_api/Camera_Api.h"\nint main(void) {\n'
  cat "$work/example.c.in"
  printf 'printf("cameras %%d\\n", n);\nreturn 0;\n}\n'
} > "$work/example.c"
# shellcheck disable=SC2086
"$cc" -Wall -Werror ${CONSUMER_FLAGS:-} -I"$include" \
  -o "$work/example" "$work/example.c" "$library" -Wl,-rpath,"$(dirname "$library")" ||
  { cat -n "$work/example.c"; exit 1; }

printf '{"virtual_time": true, "cameras": []}\n' > "$work/none.json"
status=0
for case in "$scenario 1" "$work/none.json 0"; do
  set -- $case
  if "$vcam_run" "$1" "$work/example" > "$work/out" 2> "$work/err"; then
    grep -qx "cameras $2" "$work/out" || { echo "FAIL: with $1: $(cat "$work/out")"; status=1; }
  else
    echo "FAIL: the example ends with status $? with $1:"; cat "$work/err"; status=1
  fi
done
[ $status -eq 0 ] && echo "maintenance API page example: runs with one camera and with none"
exit $status
