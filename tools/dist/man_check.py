#!/usr/bin/env python3
"""The client's manual page says what the client does: man_check.py TACHLINE_CLIENT PAGE

The page is written by hand; the client's --help is the parser's own account of its options.
This fails, naming the difference, when the page's OPTIONS and --help list different options
or an option's default or range in --help is not in its paragraph, when its EXIT STATUS and
the --help footer list different statuses, or when its JSON OUTPUT names other top-level
keys, or in another order, than the object --json prints. It also fails when groff warns
about the page."""

import json
import os
import re
import subprocess
import sys


def help_text(client):
    return subprocess.run([client, "--help"], capture_output=True, text=True, check=True).stdout


def option_lines(text):
    """The lines of --help's Options list that start an option."""
    listing = False
    for line in text.splitlines():
        if line == "Options:":
            listing = True
        elif not line.strip():
            listing = False
        elif listing and line.startswith("  -"):
            yield line


def help_options(text):
    return {name for line in option_lines(text) for name in line.split()[0].split(",")}


def help_defaults(text):
    """Each option's default and range as --help gives them: {"--streams": ("6", "1 to 32")}."""
    found = {}
    for line in option_lines(text):
        # The option's column ends where two spaces part it from the description.
        column = re.split(r"\s{2,}", line.strip())[0]
        default = re.search(r"=(\S+)$", column)
        low_high = re.search(r"\[(\S+) - (\S+)\]", column)
        found[line.split()[0].split(",")[-1]] = (default.group(1) if default else None,
                                                 "%s to %s" % low_high.groups() if low_high else None)
    return found


def paragraphs(source, section):
    """Each .TP paragraph of a section as (its tag's words, its text), roff's markup left out."""
    found, inside, lines = [], False, source.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            inside = line[4:].strip('"') == section
        elif inside and line == ".TP" and i + 1 < len(lines):
            body = []
            for following in lines[i + 2:]:
                if following in (".TP", ".PP") or following.startswith(".SH "):
                    break
                words = following.split(None, 1)
                text = (words[1] if len(words) > 1 else "") if following.startswith(".") else following
                body.append(re.sub(r'\\f[BIRP]|"', "", text).replace("\\-", "-"))
            found.append((tag_words(lines[i + 1]), " ".join(" ".join(body).split())))
    return found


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

    # Every default and range --help states is the page's too.
    with open(page, encoding="utf-8") as source:
        options_text = paragraphs(source.read(), "OPTIONS")
    for name, (default, range_) in help_defaults(text).items():
        body = next((body for words, body in options_text if name in words), "")
        for words in (["default " + default] if default else []) + ([range_] if range_ else []):
            if words not in body:
                problems.append("%s: --help says %s, the page does not" % (name, words))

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
