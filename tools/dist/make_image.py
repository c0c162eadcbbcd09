#!/usr/bin/env python3
"""The container image: make_image.py VERSION DIST_DIR OUT_FILE PLATFORM=ARCH[/VARIANT]...

Writes OUT_FILE, an OCI archive (a tar of an OCI image layout) whose index.json names one
multi-platform image index, tagged tachline:VERSION, with one image per PLATFORM: each is a single
layer, FROM scratch, holding /tachline (the entrypoint), /tachline-client, /LICENSE and /LICENSES/ as
the release archive DIST_DIR/tachline-VERSION-PLATFORM.tar.gz holds them. Prints the index's
digest. The same archives and commit give the same bytes: every time is the commit's
(SOURCE_DATE_EPOCH), the owner is root, the members are in name order and gzip stores no
name or time.
"""

import datetime
import gzip
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
# Not root: the server needs no privilege for ports 3000-3009.
USER = "65534:65534"
PORTS = [f"{port}/{proto}" for port in range(3000, 3010) for proto in ("tcp", "udp")]
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def git(*args):
    return subprocess.run(["git", "-C", SOURCE_DIR, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


class Layout:
    """The blobs of an OCI image layout, kept in memory until written as one archive."""

    def __init__(self):
        self.blobs = {}

    def add(self, media_type, data, **extra):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.blobs[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data), **extra}

    def write(self, path, index, epoch):
        files = {"oci-layout": canonical({"imageLayoutVersion": "1.0.0"}), "index.json": canonical(index)}
        for digest, data in self.blobs.items():
            files["blobs/sha256/" + digest.split(":", 1)[1]] = data
        dirs = {"blobs", "blobs/sha256"}
        with open(path + ".part", "wb") as out, tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            for name in sorted(dirs | set(files)):
                tar.addfile(entry(name, epoch, is_dir=name in dirs, size=len(files.get(name, b""))),
                            io.BytesIO(files.get(name, b"")))
        os.replace(path + ".part", path)


def entry(name, epoch, is_dir=False, size=0, mode=None):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE if is_dir else tarfile.REGTYPE
    info.mode = mode if mode is not None else (0o755 if is_dir else 0o644)
    info.size = 0 if is_dir else size
    info.mtime = epoch
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def layer_of(archive, top, epoch):
    """The image's files out of a release archive, as an uncompressed layer tar."""
    wanted = {}
    with tarfile.open(archive, "r:gz") as source:
        for member in source.getmembers():
            name = member.name[len(top) + 1:] if member.name.startswith(top + "/") else None
            if name in ("tachline", "tachline-client") and member.isfile():
                wanted[name] = (source.extractfile(member).read(), 0o755)
            elif name and (name == "LICENSE" or name.startswith("LICENSES/")) and member.isfile():
                wanted[name] = (source.extractfile(member).read(), 0o644)
    for needed in ("tachline", "tachline-client"):
        if needed not in wanted:
            sys.exit(f"{archive} holds no {needed}")
    if not any(name.startswith("LICENSES/") for name in wanted):
        sys.exit(f"{archive} holds no licence texts")
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        tar.addfile(entry("LICENSES", epoch, is_dir=True))
        for name in sorted(wanted):
            data, mode = wanted[name]
            tar.addfile(entry(name, epoch, size=len(data), mode=mode), io.BytesIO(data))
    return buffer.getvalue()


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    version, dist, out_file, platforms = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct"))
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    with open(os.path.join(SOURCE_DIR, "package.json"), encoding="utf-8") as package:
        package = json.load(package)
    repository = package.get("repository", {})
    repository = repository.get("url") if isinstance(repository, dict) else repository
    labels = {
        "org.opencontainers.image.title": "tachline",
        "org.opencontainers.image.description": "LAN speed test: a page for every browser on the network, and a terminal client",
        "org.opencontainers.image.version": version,
        "org.opencontainers.image.revision": git("rev-parse", "HEAD"),
        "org.opencontainers.image.created": created,
        "org.opencontainers.image.licenses": package["license"],
    }
    if repository:
        labels["org.opencontainers.image.source"] = repository
    layout = Layout()
    manifests = []
    for pair in platforms:
        name, _, arch = pair.partition("=")
        architecture, _, variant = arch.partition("/")
        platform = {"architecture": architecture, "os": "linux", **({"variant": variant} if variant else {})}
        top = f"tachline-{version}-{name}"
        layer = layer_of(os.path.join(dist, top + ".tar.gz"), top, epoch)
        compressed = gzip.compress(layer, compresslevel=9, mtime=0)
        config = {
            **platform,
            "created": created,
            "config": {
                "User": USER,
                "Entrypoint": ["/tachline"],
                "ExposedPorts": {port: {} for port in PORTS},
                "Labels": labels,
                "StopSignal": "SIGTERM",
            },
            "rootfs": {"type": "layers", "diff_ids": ["sha256:" + hashlib.sha256(layer).hexdigest()]},
            "history": [{"created": created, "created_by": f"tools/dist/make_image.py from {top}.tar.gz"}],
        }
        manifest = {
            "schemaVersion": 2,
            "mediaType": MANIFEST,
            "config": layout.add(CONFIG, canonical(config)),
            "layers": [layout.add(LAYER, compressed)],
            "annotations": {key: labels[key] for key in sorted(labels) if key != "org.opencontainers.image.description"},
        }
        manifests.append(layout.add(MANIFEST, canonical(manifest), platform=platform))
    image_index = {"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests,
                   "annotations": manifest["annotations"]}
    descriptor = layout.add(INDEX, canonical(image_index),
                            annotations={"org.opencontainers.image.ref.name": f"tachline:{version}"})
    layout.write(out_file, {"schemaVersion": 2, "mediaType": INDEX, "manifests": [descriptor]}, epoch)
    print(descriptor["digest"])


if __name__ == "__main__":
    main()
