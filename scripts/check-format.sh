#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Checks that every tracked source file is formatted as .clang-format says (with the pinned
# clang-format) and carries its SPDX licence line; with --fix, makes them so.
#   scripts/check-format.sh [--fix]
set -eu
cd "$(dirname "$0")/.."
# Pinned: another clang-format version formats some constructs differently, and a check that
# changes its verdict with the machine's version would refuse code nobody touched.
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
SPDX="SPDX-License-Identifier: LicenseRef-zelkora"
fix=""
[ "${1:-}" = "--fix" ] && fix=yes

command -v "$CLANG_FORMAT" >/dev/null 2>&1 || {
  echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh format installs it)" >&2
  exit 2
}

# The C and C++ sources, and the other files people edit as code: scripts (by their #! line),
# CMake files and the Makefile. Data (JSON, corpora, results) carries no comment syntax.
c_files() { git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'; }
script_files() {
  git ls-files | while IFS= read -r f; do
    case "$f" in
      *.c | *.cc | *.cpp | *.h | *.hpp) ;;
      CMakeLists.txt | */CMakeLists.txt | *.cmake | Makefile | *.py | *.sh) echo "$f" ;;
      *) [ -f "$f" ] && head -c 2 "$f" | grep -q '^#!' && echo "$f" ;;
    esac
  done
}

status=0
# The licence line sits on the first line, or on the second after a #! line.
has_spdx() { head -n 2 "$1" | grep -qF "$SPDX"; }
add_spdx() {
  file=$1 mark=$2
  tmp=$(mktemp)
  if head -c 2 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; echo "$mark $SPDX"; tail -n +2 "$file"; } >"$tmp"
  else
    { echo "$mark $SPDX"; cat "$file"; } >"$tmp"
  fi
  cat "$tmp" >"$file"  # keeps the file's mode
  rm -f "$tmp"
}
for f in $(c_files); do
  has_spdx "$f" && continue
  if [ -n "$fix" ]; then add_spdx "$f" "//"; else echo "check-format: $f: no \"$SPDX\" line"; status=1; fi
done
for f in $(script_files); do
  has_spdx "$f" && continue
  if [ -n "$fix" ]; then add_spdx "$f" "#"; else echo "check-format: $f: no \"$SPDX\" line"; status=1; fi
done

if [ -n "$fix" ]; then
  c_files | xargs "$CLANG_FORMAT" -i
  echo "check-format: formatted $(c_files | wc -l) files with $("$CLANG_FORMAT" --version)"
  exit 0
fi
if ! c_files | xargs "$CLANG_FORMAT" --dry-run --Werror 2>/tmp/check-format.$$; then
  # One line per file, then clang-format's own first findings.
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' /tmp/check-format.$$ | cut -d: -f1 | sort -u |
    sed 's/^/check-format: not formatted: /'
  head -n 20 /tmp/check-format.$$
  echo "check-format: run scripts/check-format.sh --fix (or make format) to format them"
  status=1
fi
rm -f /tmp/check-format.$$
[ $status -eq 0 ] && echo "check-format: $(c_files | wc -l) C/C++ files formatted, every source file has its licence line"
exit $status
