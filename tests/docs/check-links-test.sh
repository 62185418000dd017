#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# The link check itself, on pages made to hold one link of every kind it must judge: it must name
# exactly the broken ones and pass the rest.
# Usage: check-links-test.sh CHECKER WORK_DIR
set -eu
checker=$1 work=$2
rm -rf "$work"
mkdir -p "$work/docs"
cat > "$work/README.md" <<'PAGE'
# Top

## Using the `zelkora` tool, and more

## Twice

## Twice

[a page](docs/page.md) [a heading of it](docs/page.md#the-heading) [this page](#using-the-zelkora-tool-and-more)
[the second of two](#twice-1) [a folder](docs) [outside](https://example.org/none.md#none) [mail](mailto:a@b)
[gone](docs/gone.md) [no such heading](docs/page.md#no-such-heading)
`[in a code span](docs/code-span.md)`

```sh
[in a code block](docs/code-block.md)
```

[reference]: docs/reference-gone.md
PAGE
cat > "$work/docs/page.md" <<'PAGE'
# The heading

[back](../README.md#top) [not back](../README.md#twice-2)
PAGE
status=0
(cd "$work" && python3 "$checker" README.md docs/page.md) > "$work/out" || status=$?
cat > "$work/expected" <<'OUT'
README.md:11: docs/gone.md: no such file docs/gone.md
README.md:11: docs/page.md#no-such-heading: docs/page.md has no heading with the anchor #no-such-heading
README.md:18: docs/reference-gone.md: no such file docs/reference-gone.md
docs/page.md:3: ../README.md#twice-2: README.md has no heading with the anchor #twice-2
2 pages, 4 broken links
OUT
if [ $status -ne 1 ] || ! diff "$work/expected" "$work/out"; then
  echo "FAIL: the link check ended with status $status (1 wanted) and printed:"
  cat "$work/out"
  exit 1
fi
echo "link check: names the four broken links and no other"
