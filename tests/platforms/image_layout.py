#!/usr/bin/env python3
"""What the container image holds: image_layout.py IMAGE DIST_DIR VERSION PLATFORM=ARCH[/VARIANT]...

Reads the OCI archive IMAGE and prints one "ok:" or "FAILED:" line per check: one
multi-platform index tagged tachline:VERSION listing exactly the PLATFORMs; per platform
the config's platform, user, entrypoint, ports and labels; a layer of only the programs and
the licence texts of the release archive DIST_DIR/tachline-VERSION-PLATFORM.tar.gz, with
the entrypoint built for that platform's processor; the commit's time on every file.
Exits 1 when a check failed.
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

# ELF class and machine of each OCI architecture.
MACHINES = {"amd64": (2, 62), "arm64": (2, 183), "arm": (1, 40)}
# The float ABI (ELF flags) of a 32-bit ARM variant's programs: every ARMv7 board has the VFP
# registers of hard float; an ARMv5 one may have no FPU, so its programs are soft-float (the
# armel build; the armhf one is ARMv7 code and dies on a Raspberry Pi 1 or Zero).
ARM_FLOAT_ABI = {"v7": ("hard-float", 0x400), "v5": ("soft-float", 0x200)}
PORTS = {f"{port}/{proto}" for port in range(3000, 3010) for proto in ("tcp", "udp")}

failures = 0


def check(what, good, detail=""):
    global failures
    print(f"image: {'ok' if good else 'FAILED'}: {what}" + ("" if good or not detail else f" ({detail})"))
    failures += 0 if good else 1


def main():
    image, dist, version, platforms = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    source = os.path.dirname(os.path.realpath(__file__))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
        ["git", "-C", source, "log", "-1", "--format=%ct"], check=True, capture_output=True, text=True).stdout)
    revision = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], check=True, capture_output=True,
                              text=True).stdout.strip()
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    with tarfile.open(image) as archive:
        members = archive.getmembers()
        check("the archive's members carry the commit's time and owner root",
              all(m.mtime == epoch and m.uid == 0 and m.gid == 0 for m in members))
        files = {m.name: archive.extractfile(m).read() for m in members if m.isfile()}

    def blob(descriptor):
        data = files["blobs/sha256/" + descriptor["digest"].split(":", 1)[1]]
        if "sha256:" + hashlib.sha256(data).hexdigest() != descriptor["digest"] or len(data) != descriptor["size"]:
            raise ValueError(f"blob {descriptor['digest']} does not match its digest or size")
        return data

    top = json.loads(files["index.json"])["manifests"]
    check(f"index.json names one image index, tagged tachline:{version}",
          len(top) == 1 and top[0]["mediaType"] == "application/vnd.oci.image.index.v1+json"
          and top[0].get("annotations", {}).get("org.opencontainers.image.ref.name") == f"tachline:{version}")
    index = json.loads(blob(top[0]))
    expected = {}
    for pair in platforms:
        name, _, arch = pair.partition("=")
        architecture, _, variant = arch.partition("/")
        expected[(architecture, variant)] = name
    listed = {(m["platform"]["architecture"], m["platform"].get("variant", "")): m for m in index["manifests"]}
    check("the index lists one image per platform: " + " ".join(sorted(a + ("/" + v if v else "") for a, v in expected)),
          set(listed) == set(expected) and len(index["manifests"]) == len(expected)
          and all(m["platform"]["os"] == "linux" for m in index["manifests"]))

    for (architecture, variant), name in sorted(expected.items()):
        label = f"{architecture}{'/' + variant if variant else ''}"
        if (architecture, variant) not in listed:
            continue
        manifest = json.loads(blob(listed[(architecture, variant)]))
        config = json.loads(blob(manifest["config"]))
        settings = config["config"]
        check(f"{label}: the config is for linux/{label}",
              config["architecture"] == architecture and config.get("variant", "") == variant and config["os"] == "linux")
        check(f"{label}: runs /tachline as user 65534, stops on SIGTERM",
              settings.get("Entrypoint") == ["/tachline"] and not settings.get("Cmd")
              and settings.get("User") == "65534:65534" and settings.get("StopSignal") == "SIGTERM")
        check(f"{label}: exposes 3000-3009 over TCP and UDP", set(settings.get("ExposedPorts", {})) == PORTS,
              " ".join(sorted(settings.get("ExposedPorts", {}))))
        labels = settings.get("Labels", {})
        want = {"org.opencontainers.image.version": version, "org.opencontainers.image.revision": revision,
                "org.opencontainers.image.created": created}
        check(f"{label}: labels the version, the commit and its time",
              all(labels.get(k) == v for k, v in want.items()) and labels.get("org.opencontainers.image.licenses")
              and config["created"] == created and all(h["created"] == created for h in config["history"]),
              json.dumps(labels))

        layers = manifest["layers"]
        layer = gzip.decompress(blob(layers[0])) if len(layers) == 1 else b""
        check(f"{label}: one layer, matching the config's diff_id",
              len(layers) == 1 and config["rootfs"]["diff_ids"] == ["sha256:" + hashlib.sha256(layer).hexdigest()])
        with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
            entries = tar.getmembers()
            contents = {m.name: tar.extractfile(m).read() for m in entries if m.isfile()}
        release = f"tachline-{version}-{name}"
        with tarfile.open(os.path.join(dist, release + ".tar.gz")) as tar:
            shipped = {m.name[len(release) + 1:]: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
        wanted = {k: v for k, v in shipped.items() if k in ("tachline", "tachline-client", "LICENSE") or k.startswith("LICENSES/")}
        check(f"{label}: holds the programs and licence texts of {release}.tar.gz and nothing else (no shell)",
              contents == wanted and {m.name for m in entries if m.isdir()} == {"LICENSES"},
              " ".join(sorted(contents)))
        check(f"{label}: every file carries the commit's time, owner root, programs 0755",
              all(m.mtime == epoch and m.uid == 0 and m.gid == 0 for m in entries)
              and all(m.mode == (0o755 if m.name in ("tachline", "tachline-client") or m.isdir() else 0o644) for m in entries))
        program = contents.get("tachline", b"")
        elf = (program[4], int.from_bytes(program[18:20], "little")) if program[:4] == b"\x7fELF" else None
        check(f"{label}: the entrypoint is an ELF program for {label}", elf == MACHINES.get(architecture), str(elf))
        if architecture == "arm":
            abi, flag = ARM_FLOAT_ABI.get(variant, (f"a known float ABI for {variant or 'no variant'}", None))
            flags = int.from_bytes(program[36:40], "little") if elf else 0
            check(f"{label}: the entrypoint is {abi}", flag is not None and flags & 0x600 == flag, hex(flags))

    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
