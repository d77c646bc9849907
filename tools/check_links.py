#!/usr/bin/env python3
"""Checks the links between the README and the files of docs/: each
relative link names a file that exists, and each #anchor a heading of that
file, as GitHub makes anchors of headings. Links to web addresses are not
followed. Prints one line for each broken link; status 1 when there is one.

Usage: tools/check_links.py [FILE.md...]   (README.md and docs/*.md unless given)
"""
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file."""
    seen = {}
    result = set()
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced:
                continue
            match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not match:
                continue
            text = match.group(1).lower()
            slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def links(path):
    """The link targets of a Markdown file, outside code blocks and spans."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        text = []
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                text.append((number, re.sub(r"`[^`]*`", "", line)))
    # A link's text may break across lines: join each paragraph's lines.
    joined = ""
    starts = []
    for number, line in text:
        starts.append((len(joined), number))
        joined += line.rstrip("\n") + " "
    for match in LINK.finditer(joined):
        line = max(n for offset, n in starts if offset <= match.start())
        yield line, match.group(1)


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    os.chdir(root)
    files = argv[1:] or ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir("docs") if name.endswith(".md"))
    broken = 0
    for path in files:
        for line, target in links(path):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                print(f"{path}:{line}: {target}: no file {linked}")
                broken += 1
            elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                print(f"{path}:{line}: {target}: no heading for #{anchor} in {linked}")
                broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
