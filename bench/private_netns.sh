# Sourced by the benchmark scripts: runs the calling script again inside a private network
# namespace of its own (as root with unshare -n, else in a user namespace too), once the
# tools it names are there; inside, it brings up loopback and returns.
#   in_private_netns SCRIPT "TOOL..." ARG...
in_private_netns() {
    local script=$1 tools=$2 tool
    shift 2
    if [ -n "${TACHLINE_BENCH_NETNS:-}" ]; then
        ip link set lo up
        return
    fi
    for tool in $tools unshare ip; do
        command -v "$tool" > /dev/null || { echo "missing: $tool (make bench-deps installs it)" >&2; exit 2; }
    done
    export TACHLINE_BENCH_NETNS=1
    if [ "$(id -u)" = 0 ]; then exec unshare -n -- bash "$script" "$@"; fi
    exec unshare -rn -- bash "$script" "$@"
}
