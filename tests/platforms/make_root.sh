# Sourced: make_root ROOT TACHLINE TACHLINE_CLIENT [EMULATOR] lays out a root holding only the
# two programs (and the static emulator that runs them, when given), /etc/hosts,
# /etc/resolv.conf and /dev/null.
make_root() {
    local root=$1 server=$2 client=$3 emulator=${4:-}
    rm -rf "$root"
    mkdir -p "$root/etc" "$root/dev" || return 1
    cp "$server" "$root/tachline" && cp "$client" "$root/tachline-client" || return 1
    if [ -n "$emulator" ]; then
        cp "$(command -v "$emulator")" "$root/" || return 1
    fi
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
    # No server answers here; names come from the hosts file.
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$root/etc/resolv.conf"
    mknod -m 666 "$root/dev/null" c 1 3
}
