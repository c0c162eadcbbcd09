#!/usr/bin/env python3
"""The release files carry the licences they owe: licence_test.py SOURCE_DIR VERSION DIST_DIR PLATFORM=DEB_ARCH...

Every Linux PLATFORM has its archive and its DEB_ARCH package, Windows its zip.

Every archive holds LICENSE (the project's, the one package.json names), LICENSES/copyright
(the package's copyright file) and, for every licence that file names, LICENSES/NAME: Debian's
text where the file points to /usr/share/common-licenses, else the text of the file's own
License paragraph. Each package holds the same copyright file, and lintian says nothing of it.
"""
import io
import json
import re
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

source = Path(sys.argv[1])
version = sys.argv[2]
dist = Path(sys.argv[3])
platforms = [pair.partition("=") for pair in sys.argv[4:]]
if not platforms:
    sys.exit(__doc__)
copyright_text = (source / "packaging/copyright").read_text()
passes = failures = 0


def check(what, ok, detail=""):
    global passes, failures
    if ok:
        passes += 1
        print(f"licence: ok: {what}")
    else:
        failures += 1
        print(f"licence: FAILED: {what}{': ' + detail if detail else ''}")


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text.strip()) if p.strip()]


def fields(paragraph):
    """Field name -> value, continuation lines unfolded (" ." is an empty line)."""
    result, name = {}, None
    for line in paragraph.split("\n"):
        if line[:1] in (" ", "\t") and name:
            result[name].append("" if line.strip() == "." else line[1:])
        else:
            name, _, value = line.partition(":")
            result[name] = [value.strip()]
    return result


def names_of(expression):
    """"GPL-3+ with GCC-exception-3.1" -> GPL-3, GCC-exception-3.1."""
    return [n.rstrip("+") for n in re.split(r" and | or | with ", expression) if n]


def words(text):
    return " ".join(text.split())


stanzas = [fields(p) for p in paragraphs(copyright_text)]
header, rest = stanzas[0], stanzas[1:]
check("the copyright file is machine-readable (DEP-5)", header.get("Format", [""])[0].startswith(
    "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"))
named = sorted({n for s in rest for n in names_of(s["License"][0])})
own_text = {}
for stanza in rest:
    if "Files" not in stanza:
        body = "\n".join(stanza["License"][1:])
        names = names_of(stanza["License"][0])
        for name in names:
            if f"/usr/share/common-licenses/{name}" in body:
                own_text[name] = (Path("/usr/share/common-licenses") / name).read_text()
            elif len(names) == 1:
                own_text.setdefault(name, body)
for name in named:
    check(f"the copyright file gives the text of {name}", name in own_text)

main = next(s for s in rest if s.get("Files", [""])[0] == "*")
project_licence = (source / "LICENSE").read_text() if (source / "LICENSE").exists() else ""
check("LICENSE is there", bool(project_licence))
check("the project's files are Expat (MIT), as LICENSE says", main["License"][0] == "Expat"
      and words(own_text.get("Expat", "")) in words(project_licence))
check("package.json names the same licence", json.loads((source / "package.json").read_text())["license"] == "MIT")
check("the page's licence is the same text", words(own_text.get("Expat", "")) in words(
    (source / "web/License.md").read_text()))
fonts = [s for s in rest if any(f.startswith("web/assets/fonts") for f in s.get("Files", [""])[0].split())]
check("the fonts have their own stanza, Apache-2.0", [s["License"][0] for s in fonts] == ["Apache-2.0"])
for library in ("boost", "CLI11", "nlohmann", "libstdc++", "glibc", "mingw-w64", "libqrencode", "openssl", "usrsctp"):
    check(f"{library} has a stanza", any(f.startswith(library + "/") for s in rest for f in s.get("Files", [""])[0].split()))


def members(archive):
    """Path inside the archive's folder -> bytes."""
    found = {}
    if archive.suffix == ".zip":
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                if not info.is_dir():
                    found[info.filename.split("/", 1)[1]] = z.read(info)
    else:
        with tarfile.open(archive) as t:
            for info in t.getmembers():
                if info.isfile():
                    found[info.name.split("/", 1)[1]] = t.extractfile(info).read()
    return found


archives = sorted(dist.glob(f"tachline-{version}-*.tar.gz")) + sorted(dist.glob(f"tachline-{version}-*.zip"))
expected = sorted(f"tachline-{version}-{name}.tar.gz" for name, _, _ in platforms) + [f"tachline-{version}-windows-x86_64.zip"]
check(f"there are the {len(expected)} archives: " + " ".join(expected), [a.name for a in archives] == expected,
      " ".join(a.name for a in archives))
for archive in archives:
    held = members(archive)
    check(f"{archive.name} holds LICENSE", held.get("LICENSE") == project_licence.encode())
    check(f"{archive.name} holds the copyright file", held.get("LICENSES/copyright") == copyright_text.encode())
    for name in named:
        text = held.get(f"LICENSES/{name}", b"").decode()
        check(f"{archive.name} holds the text of {name}", bool(text) and (
            text == own_text.get(name) or words(text) == words(own_text.get(name, ""))))

debs = sorted(dist.glob(f"tachline_{version}_*.deb"))
expected = sorted(f"tachline_{version}_{arch}.deb" for _, _, arch in platforms)
check("there are the packages " + " ".join(expected), [d.name for d in debs] == expected, " ".join(d.name for d in debs))
for deb in debs:
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        held = t.extractfile("./usr/share/doc/tachline/copyright").read()
    check(f"{deb.name} holds the copyright file", held == copyright_text.encode())
# The packages hold the same copyright file: one lintian run speaks for all.
for deb in debs[:1]:
    tags = subprocess.run(["lintian", "--display-info", deb], capture_output=True, text=True).stdout
    said = [line for line in tags.splitlines() if "copyright" in line or "license" in line.lower()]
    check(f"lintian says nothing of {deb.name}'s copyright", not said, "; ".join(said))

print(f"licence: {passes} passed, {failures} failed")
sys.exit(1 if failures else 0)
