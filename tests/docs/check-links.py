#!/usr/bin/env python3
# SPDX-License-Identifier: LicenseRef-zelkora
"""Checks that every relative link of the given Markdown pages names an existing file, and, where it
names a heading, a heading that page has (anchors made as GitHub makes them from the heading text).
Usage: check-links.py PAGE...   Prints one line per broken link, PAGE:LINE: TARGET: REASON; exit 1 if any."""
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:.+?)\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(path):
    """The page's lines outside fenced code blocks, with their numbers."""
    inside = False
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, line.rstrip("\n")


def slug(text):
    # GitHub: the heading's text without markup, lower case, punctuation dropped, spaces as hyphens.
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("`", "").replace("*", "")
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        for _, line in prose_lines(path):
            heading = HEADING.match(line)
            if not heading:
                continue
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
        cache[path] = found
    return cache[path]


def targets(line):
    line = CODE_SPAN.sub("", line)
    reference = REFERENCE.match(line)
    if reference:
        return [reference.group(1)]
    return INLINE_LINK.findall(line)


def check(page):
    broken = []
    for number, line in prose_lines(page):
        for target in targets(line):
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue  # a URL or mailto: not ours to check
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = "%s:%d: %s" % (page, number, target)
            if not os.path.exists(resolved):
                broken.append("%s: no such file %s" % (where, resolved))
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                broken.append("%s: %s has no heading with the anchor #%s" % (where, resolved, anchor))
    return broken


def main(pages):
    if not pages:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    broken = [finding for page in pages for finding in check(page)]
    for finding in broken:
        print(finding)
    print("%d pages, %d broken links" % (len(pages), len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
