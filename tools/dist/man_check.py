#!/usr/bin/env python3
"""The client's manual page says what the client does: man_check.py TACHLINE_CLIENT PAGE

The page is written by hand; the client's --help is the parser's own account of its options.
This fails, naming the difference, when the page's OPTIONS and --help list different options,
when its EXIT STATUS and the --help footer list different statuses, or when its JSON OUTPUT
names other top-level keys, or in another order, than the object --json prints. It also fails
when groff warns about the page."""

import json
import os
import re
import subprocess
import sys


def help_text(client):
    return subprocess.run([client, "--help"], capture_output=True, text=True, check=True).stdout


def help_options(text):
    options, listing = set(), False
    for line in text.splitlines():
        if line == "Options:":
            listing = True
        elif not line.strip():
            listing = False
        elif listing and line.startswith("  -"):
            options.update(line.split()[0].split(","))
    return options


def help_statuses(text):
    footer = re.search(r"Exit status: (.*)", text)
    return set(re.findall(r"(?:^|; )(\d+) ", footer.group(1))) if footer else set()


def json_keys(client):
    # A name under .invalid fails at once, without asking any server: the failure's object.
    run = subprocess.run([client, "--json", "--timeout", "1", "nowhere.invalid"], capture_output=True, text=True)
    return list(json.loads(run.stdout))


def render(page):
    run = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-z", page],
                         capture_output=True, text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return run.stderr.strip()


def tags(source):
    """The tag line of each .TP paragraph of the page's source, by section."""
    found, section, lines = {}, None, source.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            section = line[4:].strip('"')
            found[section] = []
        elif line == ".TP" and section and i + 1 < len(lines):
            found[section].append(lines[i + 1])
    return found


def tag_words(tag):
    """The words of a tag line less its macro and roff's quoting: '.BR \\-P ", " \\-\\-streams' -> -P --streams."""
    text = re.sub(r"\\f[BIRP]", " ", tag.split(None, 1)[1] if " " in tag else "").replace("\\-", "-")
    return [w for w in re.split(r'[\s",]+', text) if w]


def main(client, page):
    problems = []
    text = help_text(client)
    warnings = render(page)
    if warnings:
        problems.append("groff warns: " + warnings)
    with open(page, encoding="utf-8") as source:
        parts = tags(source.read())

    page_options = {w for tag in parts.get("OPTIONS", []) for w in tag_words(tag) if w.startswith("-")}
    wanted = help_options(text)
    if page_options != wanted:
        problems.append("options only in --help: %s; only on the page: %s"
                        % (sorted(wanted - page_options), sorted(page_options - wanted)))

    page_statuses = {w for tag in parts.get("EXIT STATUS", []) for w in tag_words(tag) if w.isdigit()}
    if page_statuses != help_statuses(text):
        problems.append("exit statuses on the page %s, in --help %s" % (sorted(page_statuses), sorted(help_statuses(text))))

    page_keys = [w for tag in parts.get("JSON OUTPUT", []) for w in tag_words(tag) if re.match(r"^[a-z_]+$", w)]
    keys = json_keys(client)
    if page_keys != keys:
        problems.append("JSON keys on the page %s, printed %s" % (page_keys, keys))

    for problem in problems:
        print("%s: %s" % (page, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: man_check.py TACHLINE_CLIENT PAGE")
    sys.exit(main(sys.argv[1], sys.argv[2]))
