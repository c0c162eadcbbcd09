#!/bin/bash
# The container image: image_test.sh VERSION DIST_DIR WORK_DIR PLATFORM=ARCH[/VARIANT]...
# Checks what DIST_DIR/tachline-VERSION.oci.tar holds (image_layout.py), that two builds in
# two other folders give the same index digest and bytes, that skopeo reads each platform;
# then, with podman in a network namespace of its own and a throwaway store under WORK_DIR,
# loads it, runs it with the host network, fetches the page, runs the image's client against
# it and stops it with SIGTERM within 2 s. Prints one SKIPPED line when podman cannot run here.
# Runs itself again in a private network and mount namespace.
set -u

if [ "${TACHLINE_IMAGE_TEST_INSIDE:-}" != 1 ]; then
    [ $# -ge 4 ] || { echo "usage: $0 VERSION DIST_DIR WORK_DIR PLATFORM=ARCH..." >&2; exit 2; }
    TACHLINE_IMAGE_TEST_INSIDE=1 exec unshare --net --mount --fork "$0" "$@"
fi

version=$1
dist=$(realpath "$2")
work=$3
shift 3
platforms=("$@")
image=$dist/tachline-$version.oci.tar
tools=$(realpath "$(dirname "$0")/../../tools/dist")
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
ip link set lo up

failures=0
passes=0
skipped=0
check() {  # check WHAT COMMAND...: runs the test, says how it went
    local what=$1
    shift
    if "$@"; then
        echo "image: ok: $what"
        passes=$((passes + 1))
    else
        echo "image: FAILED: $what"
        failures=$((failures + 1))
        return 1
    fi
}

[ -f "$image" ] || { echo "image: FAILED: no $image (make image)"; echo "image: 0 passed, 1 failed"; exit 1; }
layout=$("$(dirname "$0")/image_layout.py" "$image" "$dist" "$version" "${platforms[@]}")
echo "$layout"
passes=$((passes + $(grep -c '^image: ok:' <<< "$layout")))
failures=$((failures + $(grep -c '^image: FAILED:' <<< "$layout")))

digest=$(skopeo inspect --format '{{.Digest}}' "oci-archive:$image" 2> "$work/skopeo.err")
built_twice() {
    local first second one
    "$tools/make_image.py" "$version" "$dist" "$work/one/image.tar" "${platforms[@]}" > "$work/one/digest" 2>&1 &
    one=$!
    (cd / && "$tools/make_image.py" "$version" "$dist" "$work/two/other/image.tar" "${platforms[@]}" > "$work/two/digest" 2>&1)
    second=$?
    wait "$one" && [ "$second" = 0 ] || { cat "$work"/*/digest; return 1; }
    first=$(cat "$work/one/digest") second=$(cat "$work/two/digest")
    [ "$first" = "$second" ] && [ "$first" = "$digest" ] && cmp -s "$image" "$work/one/image.tar" && cmp -s "$image" "$work/two/other/image.tar" ||
        { echo "index digests: dist $digest, again $first and $second"; return 1; }
}
mkdir -p "$work/one" "$work/two/other"
check "built twice in two other folders: the same index digest ${digest:-(skopeo read none)} and bytes" built_twice

skopeo_reads() {  # skopeo_reads ARCH[/VARIANT]: skopeo picks that platform's image out of the index
    local arch=${1%%/*} variant= said
    [[ $1 == */* ]] && variant=${1#*/}
    said=$(skopeo inspect --override-os linux --override-arch "$arch" ${variant:+--override-variant "$variant"} \
        --format '{{.Architecture}} {{.Os}} {{index .Labels "org.opencontainers.image.version"}}' "oci-archive:$image") &&
        [ "$said" = "$arch linux $version" ] || { echo "skopeo says: ${said:-$(cat "$work/skopeo.err")}"; return 1; }
}
for platform in "${platforms[@]}"; do
    check "skopeo reads the linux/${platform#*=} image" skopeo_reads "${platform#*=}"
done
# A 32-bit ARM engine takes the image of the highest variant its processor runs: the
# armel one (arm/v5) on a Raspberry Pi 1 or Zero (v6), the armhf one on ARMv7.
arm_takes() {  # arm_takes HOST_VARIANT VARIANT
    local said
    said=$(skopeo inspect --override-os linux --override-arch arm --override-variant "$1" --config "oci-archive:$image" 2>&1 |
        python3 -c 'import json, sys; config = json.load(sys.stdin); print(config["architecture"], config.get("variant", ""))' 2>&1)
    [ "$said" = "arm $2" ] || { echo "skopeo takes: $said"; return 1; }
}
for host in 5 6 7; do
    wanted=
    for platform in "${platforms[@]}"; do
        variant=${platform#*=arm/v}
        [ "$variant" != "$platform" ] && [ "$variant" -le "$host" ] && [ "$variant" -gt "${wanted:-0}" ] && wanted=$variant
    done
    [ -n "$wanted" ] && check "an ARMv$host engine takes the linux/arm/v$wanted image" arm_takes "v$host" "v$wanted"
done

# podman as this machine runs it: runc (crun fails on cgroups in hybrid mode) and limits no
# higher than the hard ones (raising them needs CAP_SYS_RESOURCE), a store of the test's own.
# podman takes a run folder of at most 50 characters: the store goes to a temporary folder.
store=$(mktemp -d /tmp/tachline-podman.XXXXXX)
mkdir -p "$store/tmp"
export TMPDIR=$store/tmp
# podman keeps a cache of blobs beside the machine's store whatever --root says: a tmpfs
# over it, in this mount namespace alone (over /var/lib, which podman needs nothing else of,
# where the folder is missing).
if [ -d /var/lib/containers ]; then
    mount -t tmpfs tmpfs /var/lib/containers
else
    mount -t tmpfs tmpfs /var/lib
fi
podman=(podman --root "$store/root" --runroot "$store/run" --tmpdir "$store/tmp" --runtime runc
        --cgroup-manager cgroupfs --events-backend file --storage-driver vfs)
run_options=(--network host --ulimit nofile=4096:4096 --ulimit nproc=4096:4096)
name=tachline-image-test
cleanup() {
    "${podman[@]}" rm -f -t 0 "$name" > /dev/null 2>&1
    rm -rf "$work/one" "$work/two"
    "${podman[@]}" rmi -a -f > /dev/null 2>&1
    rm -rf "$store"
}
trap cleanup EXIT

skip_reason=
if ! command -v podman > /dev/null || ! command -v runc > /dev/null; then
    skip_reason="podman or runc is not installed (make image-tests installs them)"
fi
loaded=
if [ -z "$skip_reason" ]; then
    loaded=$("${podman[@]}" load -q -i "$image" 2>&1)
    check "podman loads the archive as localhost/tachline:$version" grep -q "localhost/tachline:$version" <<< "$loaded"
    # A container the runtime cannot make at all (cgroups, limits, no namespaces) is this
    # machine's, not the image's: skipped, saying why; the image's own faults fail.
    said=$("${podman[@]}" run --rm "${run_options[@]}" --entrypoint /tachline-client "localhost/tachline:$version" --version 2>&1)
    if [ "$said" != "tachline-client $version" ]; then
        if grep -Eqi 'cgroup|rlimit|operation not permitted|CAP_|namespace' <<< "$said" &&
            ! grep -qi 'exec format error\|no such file' <<< "$said"; then
            skip_reason="podman cannot run a container on this machine: $(head -3 <<< "$said" | tr '\n' ' ')"
        else
            echo "image: FAILED: the image's client does not run: $said"
            failures=$((failures + 1))
        fi
    fi
fi

port=
started() {
    "${podman[@]}" run -d --name "$name" "${run_options[@]}" "localhost/tachline:$version" > "$work/run.out" 2>&1 ||
        { cat "$work/run.out"; return 1; }
    for _ in $(seq 100); do
        port=$("${podman[@]}" logs "$name" 2> /dev/null | grep -o '服务启动成功.*:[0-9]*/' | grep -o '[0-9]*/$' | tr -d /)
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    "${podman[@]}" logs "$name" 2>&1 | tail -20
    return 1
}
serves_page() {
    local response
    exec 3<> "/dev/tcp/127.0.0.1/$port" || return 1
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
    response=$(timeout 20 cat <&3)
    exec 3<&-
    [[ $response == "HTTP/1.1 200 OK"* ]] && [[ $response == *"<html"* ]]
}
# The image's own client, in a second container on the same host network: a whole test,
# whose report the server prints with the client's own address.
client_test() {
    "${podman[@]}" run --rm "${run_options[@]}" --entrypoint /tachline-client "localhost/tachline:$version" \
        --duration 1 --json "127.0.0.1:$port" > "$work/client.out" 2>&1 || { cat "$work/client.out"; return 1; }
    grep -q '"report_sent":true' "$work/client.out" || { cat "$work/client.out"; return 1; }
    for _ in $(seq 50); do
        "${podman[@]}" logs "$name" 2> /dev/null | grep -q '127\.0\.0\.1' && return 0
        sleep 0.1
    done
    echo "no report from 127.0.0.1 in the server's output"
    return 1
}
# Ends on SIGTERM as PID 1 (128 + 15), well before podman's 2 s turn to SIGKILL (137).
stops() {
    local start elapsed status
    start=$(date +%s%N)
    "${podman[@]}" stop -t 2 "$name" > /dev/null || return 1
    elapsed=$((($(date +%s%N) - start) / 1000000))
    status=$("${podman[@]}" inspect "$name" --format '{{.State.ExitCode}}')
    echo "image: podman stop took $elapsed ms, exit status $status"
    [ "$elapsed" -le 2000 ] && [ "$status" = 143 ]
}

if [ -n "$skip_reason" ]; then
    echo "image: SKIPPED: running the image with podman: $skip_reason"
    skipped=1
elif [ -n "$loaded" ] && check "podman runs the image with the host network" started; then
    check "the container serves the page on port $port" serves_page
    check "the image's client tests the container's server" client_test
    check "the container stops on SIGTERM within 2 s" stops
fi

echo "image: $passes passed, $failures failed, $skipped skipped"
[ "$failures" -eq 0 ]
