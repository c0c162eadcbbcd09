#!/usr/bin/env python3
"""Every relative link of a Markdown file resolves in its folder: readme_links.py DIR FILE
A link to a file names a file under DIR; a #fragment names a heading of the file it points
into (GitHub's anchors: lower case, punctuation dropped, spaces as hyphens). Prints each one
that does not and fails."""

import os
import re
import sys


def anchors(path):
    found = set()
    with open(path, encoding="utf-8") as text:
        for line in text:
            heading = re.match(r"^#+\s+(.*?)\s*$", line)
            if heading:
                found.add(re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-"))
    return found


def main(folder, name):
    broken = []
    with open(os.path.join(folder, name), encoding="utf-8") as text:
        body = re.sub(r"```.*?```", "", text.read(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", body):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, fragment = target.partition("#")
        file = os.path.normpath(os.path.join(folder, os.path.dirname(name), path or name))
        if not file.startswith(os.path.normpath(folder) + os.sep) or not os.path.isfile(file):
            broken.append(target + " (no such file here)")
        elif fragment and fragment not in anchors(file):
            broken.append(target + " (no such heading)")
    for link in broken:
        print("%s: broken link %s" % (name, link), file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
