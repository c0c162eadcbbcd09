#!/usr/bin/env bash
# The shaped-network lab: a client, a router and a server, each a network namespace of its
# own, the client and the server joined to the router by a veth pair each. The router shapes
# what it forwards: tbf on its end towards the client (the download's rate and queue) and on
# its end towards the server (the upload's), random drops with nftables, and delay and jitter
# through a vde_switch hub and wirefilter on two taps of the server leg (this kernel has no
# netem). Shaping at a forwarding hop lets a deep queue fill as on a real router; the sender's
# own qdisc would push back on its TCP instead. The client's end is c0 (10.79.1.2), the
# server's s0 (10.79.2.2); the router's are rc and rs (.1 of each).
#
#   netlab.sh up DIR [--owner PID] [--names CLIENT,ROUTER,SERVER]
#       makes the three namespaces and both legs; DIR keeps the lab's state. With --owner the
#       namespaces end when that process does, else at `down`; --names also gives them names
#       for `ip netns exec`.
#   netlab.sh shape DIR [--down MBIT] [--up MBIT] [--queue MS] [--down-queue MS] [--up-queue MS]
#                       [--burst SIZE] [--at router|senders] [--loss PERMILLE]
#                       [--loss-up PERMILLE] [--loss-down PERMILLE] [--delay MS[+JITTER]|0] [--off]
#       sets what is given and leaves the rest: a direction's rate with its queue (tbf's
#       latency; --queue for both), the burst (default 64kb), where the rates apply (at the
#       router, the default, or --at senders: on the server's own end for the download and
#       the client's for the upload, where the sender's TCP feels its queue), the share of
#       forwarded packets dropped at random in both directions (--loss) or in one (--loss-up
#       towards the server, --loss-down towards the client), the delay each way of the server
#       leg (0 takes it out); --off takes every rate, queue and loss off.
#   netlab.sh exec DIR client|router|server COMMAND...   runs the command in that namespace,
#       as the same process (exec), so that its caller's process id is the command's
#   netlab.sh pid DIR client|router|server    the process holding that namespace (/proc/PID/ns/net)
#   netlab.sh device DIR client|server        the router's interface that sends towards that side
#   netlab.sh address client|server           that side's address
#   netlab.sh share   the TCP payload of a full frame: "PAYLOAD FRAME SHARE", what goodput a
#       tbf rate gives (tbf meters whole frames)
#   netlab.sh down DIR    ends the lab: its legs, daemons and namespaces
set -euo pipefail

readonly CLIENT_ADDR=10.79.1.2 ROUTER_CLIENT_ADDR=10.79.1.1
readonly SERVER_ADDR=10.79.2.2 ROUTER_SERVER_ADDR=10.79.2.1
# A full TCP segment on a 1500-byte MTU carries IPv4 (20), TCP (20) and the timestamp option
# (12) of header; its frame adds Ethernet's 14.
readonly MTU=1500
readonly PAYLOAD=$((MTU - 20 - 20 - 12)) FRAME=$((MTU + 14))

die() { echo "netlab: $*" >&2; exit 2; }

holder_of() {
    local dir=$1 role=$2
    case $role in client | router | server) ;; *) die "no namespace called '$role' (client, router or server)" ;; esac
    [ -f "$dir/$role.pid" ] || die "no lab in $dir (netlab.sh up $dir)"
    local pid
    pid=$(cat "$dir/$role.pid")
    [ -e "/proc/$pid/ns/net" ] || die "the $role namespace of $dir has ended"
    echo "$pid"
}

in_ns() {
    local dir=$1 role=$2
    shift 2
    nsenter --net="/proc/$(holder_of "$dir" "$role")/ns/net" -- "$@"
}

# The router's interface towards the server: the veth end, or with delay the tap whose
# frames go through wirefilter.
server_device() { if [ "$(cat "$1/delay")" = 0 ]; then echo rs; else echo tb; fi; }

cmd_up() {
    local dir=${1:?usage: netlab.sh up DIR [--owner PID] [--names C,R,S]}
    shift
    local owner="" names=""
    while [ $# -gt 0 ]; do
        case $1 in
            --owner) owner=${2:?--owner needs a process id}; shift 2 ;;
            --names) names=${2:?--names needs three names}; shift 2 ;;
            *) die "up: unknown option $1" ;;
        esac
    done
    mkdir -p "$dir"
    local role pid mine
    for role in client router server; do
        if [ -f "$dir/$role.pid" ] && [ -e "/proc/$(cat "$dir/$role.pid")/ns/net" ]; then die "$dir already holds a lab"; fi
    done
    mine=$(readlink /proc/self/ns/net)
    # A lab half made is taken down again.
    trap 'status=$?; [ "$status" = 0 ] || cmd_down "$dir" 2> /dev/null' EXIT
    for role in client router server; do
        # A process sitting in the new namespace holds it open.
        if [ -n "$owner" ]; then
            unshare --net sh -c 'while kill -0 "$1" 2> /dev/null; do sleep 1; done' holder "$owner" \
                < /dev/null > /dev/null 2>&1 &
        else
            unshare --net sleep infinity < /dev/null > /dev/null 2>&1 &
        fi
        pid=$!
        for _ in $(seq 1 200); do
            [ "$(readlink "/proc/$pid/ns/net" 2> /dev/null)" != "$mine" ] && [ -e "/proc/$pid/ns/net" ] && break
            sleep 0.01
        done
        [ "$(readlink "/proc/$pid/ns/net" 2> /dev/null || echo "$mine")" != "$mine" ] || die "the $role namespace did not start"
        echo "$pid" > "$dir/$role.pid"
    done
    echo 0 > "$dir/delay"
    local c s
    c=$(cat "$dir/client.pid") s=$(cat "$dir/server.pid")
    in_ns "$dir" router ip link set lo up
    in_ns "$dir" router sysctl -qw net.ipv4.ip_forward=1
    # Each pair is made inside the router, its other end put straight into its namespace.
    in_ns "$dir" router ip link add rc type veth peer name c0 netns "$c"
    in_ns "$dir" router ip link add rs type veth peer name s0 netns "$s"
    local leg ns dev addr gateway rdev raddr
    for leg in "client c0 $CLIENT_ADDR $ROUTER_CLIENT_ADDR rc" "server s0 $SERVER_ADDR $ROUTER_SERVER_ADDR rs"; do
        read -r ns dev addr gateway rdev <<< "$leg"
        in_ns "$dir" "$ns" ip link set lo up
        in_ns "$dir" "$ns" ip addr add "$addr/24" dev "$dev"
        in_ns "$dir" "$ns" ip link set "$dev" up
        in_ns "$dir" "$ns" ip route add default via "$gateway"
        in_ns "$dir" router ip addr add "$gateway/24" dev "$rdev"
        in_ns "$dir" router ip link set "$rdev" up
    done
    if [ -n "$names" ]; then
        local name i=0 roles=(client router server)
        IFS=, read -r -a name_list <<< "$names"
        [ "${#name_list[@]}" = 3 ] || die "--names needs three names, client,router,server"
        for name in "${name_list[@]}"; do
            ip netns attach "$name" "$(cat "$dir/${roles[$i]}.pid")"
            i=$((i + 1))
        done
        echo "$names" > "$dir/names"
    fi
    trap - EXIT
}

# Strips a trailing "ms": queues and delays may be given as tbf writes them.
ms() { echo "${1%ms}"; }

# The namespace and interface that shape a direction: the router's end towards the
# receiver, or the sender's own end.
shaper() {
    local dir=$1 side=$2 at=$3
    case $side/$at in
        down/router) echo router rc ;;
        up/router) echo router "$(server_device "$dir")" ;;
        down/senders) echo server s0 ;;
        up/senders) echo client c0 ;;
        *) die "shape: --at takes router or senders, not $at" ;;
    esac
}

# tbf for one direction, remembered so that a move of the server leg or --off finds it.
rate() {
    local dir=$1 side=$2 mbit=$3 queue=$4 burst=$5 at=$6 ns dev
    # On the same interface tbf changes in place, keeping what its queue holds.
    if [ -f "$dir/$side.tbf" ] && [ "$(cut -d' ' -f4 "$dir/$side.tbf")" != "$at" ]; then unrate "$dir" "$side"; fi
    read -r ns dev <<< "$(shaper "$dir" "$side" "$at")"
    in_ns "$dir" "$ns" tc qdisc replace dev "$dev" root tbf rate "${mbit}mbit" burst "$burst" latency "$(ms "$queue")ms"
    echo "$mbit $queue $burst $at" > "$dir/$side.tbf"
}

# Takes a direction's tbf off where it is, if it has one.
unrate() {
    local dir=$1 side=$2 mbit queue burst at ns dev
    [ -f "$dir/$side.tbf" ] || return 0
    read -r mbit queue burst at < "$dir/$side.tbf"
    read -r ns dev <<< "$(shaper "$dir" "$side" "$at")"
    in_ns "$dir" "$ns" tc qdisc del dev "$dev" root 2> /dev/null || true
    rm -f "$dir/$side.tbf"
}

start_wirefilter() {
    local dir=$1 delay=$2
    in_ns "$dir" router setsid -f sh -c "echo \$\$ > '$dir/wf.group'; sleep infinity | wirefilter -v '$dir/vde:tap://tb' -d '$delay'" \
        < /dev/null > "$dir/wirefilter.log" 2>&1
    for _ in $(seq 1 100); do [ -s "$dir/wf.group" ] && break; sleep 0.05; done
    [ -s "$dir/wf.group" ] || die "wirefilter did not start"
}

stop_wirefilter() {
    local dir=$1
    if [ -s "$dir/wf.group" ]; then kill -- "-$(cat "$dir/wf.group")" 2> /dev/null || true; fi
    rm -f "$dir/wf.group"
}

# Puts the server leg through the vde hub and wirefilter (rs and tap ta on a bridge, the
# router's own address on tap tb, wirefilter joining the switch to tb and delaying both
# directions), changes its delay, or takes it back to the plain veth.
delay() {
    local dir=$1 delay=$2 current
    current=$(cat "$dir/delay")
    [ "$delay" = "$current" ] && return 0
    if [ "$current" != 0 ] && [ "$delay" != 0 ]; then
        stop_wirefilter "$dir"
        start_wirefilter "$dir" "$delay"
        echo "$delay" > "$dir/delay"
        return 0
    fi
    # The upload's shaping at the router moves with the leg.
    local kept="" mbit queue burst at
    if [ -f "$dir/up.tbf" ]; then
        kept=$(cat "$dir/up.tbf")
        unrate "$dir" up
    fi
    if [ "$delay" != 0 ]; then
        for tool in vde_switch wirefilter; do command -v "$tool" > /dev/null || die "missing: $tool (make accuracy-deps installs it)"; done
        in_ns "$dir" router ip addr del "$ROUTER_SERVER_ADDR/24" dev rs
        in_ns "$dir" router ip link add br0 type bridge
        in_ns "$dir" router ip tuntap add ta mode tap
        in_ns "$dir" router ip tuntap add tb mode tap
        in_ns "$dir" router ip link set rs master br0
        in_ns "$dir" router ip link set ta master br0
        for d in br0 rs ta tb; do in_ns "$dir" router ip link set "$d" up; done
        in_ns "$dir" router ip addr add "$ROUTER_SERVER_ADDR/24" dev tb
        in_ns "$dir" router vde_switch --daemon --hub --tap ta --sock "$dir/vde" --pidfile "$dir/vde.pid" \
            < /dev/null > "$dir/vde.log" 2>&1
        start_wirefilter "$dir" "$delay"
    else
        stop_wirefilter "$dir"
        if [ -f "$dir/vde.pid" ]; then kill "$(cat "$dir/vde.pid")" 2> /dev/null || true; fi
        rm -f "$dir/vde.pid"
        in_ns "$dir" router ip link del br0
        in_ns "$dir" router ip tuntap del ta mode tap
        in_ns "$dir" router ip tuntap del tb mode tap
        in_ns "$dir" router ip addr add "$ROUTER_SERVER_ADDR/24" dev rs
    fi
    echo "$delay" > "$dir/delay"
    if [ -n "$kept" ]; then
        read -r mbit queue burst at <<< "$kept"
        rate "$dir" up "$mbit" "$queue" "$burst" "$at"
    fi
    # The router's address towards the server is on another interface now.
    in_ns "$dir" server ip neigh flush dev s0
}

# Random drops in the router's forward chain, per direction by the receiver's address;
# $2 the per mille towards the server, $3 towards the client.
loss() {
    local dir=$1 up=$2 down=$3 permille
    for permille in "$up" "$down"; do
        [[ $permille =~ ^[0-9]+$ ]] && [ "$permille" -le 1000 ] || die "shape: a loss is a per mille from 0 to 1000, not $permille"
    done
    echo "$up $down" > "$dir/loss"
    if [ ! -f "$dir/nft" ]; then
        [ "$up" = 0 ] && [ "$down" = 0 ] && return 0
        command -v nft > /dev/null || die "missing: nft (make accuracy-deps installs it)"
        in_ns "$dir" router nft add table inet netlab
        in_ns "$dir" router nft add chain inet netlab forward '{ type filter hook forward priority 0 ; }'
        touch "$dir/nft"
    fi
    in_ns "$dir" router nft flush chain inet netlab forward
    local leg addr
    for leg in "$SERVER_ADDR $up" "$CLIENT_ADDR $down"; do
        read -r addr permille <<< "$leg"
        if [ "$permille" = 1000 ]; then
            in_ns "$dir" router nft add rule inet netlab forward ip daddr "$addr" drop
        elif [ "$permille" != 0 ]; then
            in_ns "$dir" router nft add rule inet netlab forward ip daddr "$addr" numgen random mod 1000 '<' "$permille" drop
        fi
    done
}

cmd_shape() {
    local dir=${1:?usage: netlab.sh shape DIR [options]}
    shift
    holder_of "$dir" router > /dev/null
    local down="" up="" queue="" down_queue="" up_queue="" burst=64kb at=router loss_permille="" loss_up="" loss_down=""
    local delay_spec="" off=0
    while [ $# -gt 0 ]; do
        case $1 in
            --down) down=${2:?}; shift 2 ;;
            --up) up=${2:?}; shift 2 ;;
            --queue) queue=${2:?}; shift 2 ;;
            --down-queue) down_queue=${2:?}; shift 2 ;;
            --up-queue) up_queue=${2:?}; shift 2 ;;
            --burst) burst=${2:?}; shift 2 ;;
            --at) at=${2:?}; shift 2 ;;
            --loss) loss_permille=${2:?}; shift 2 ;;
            --loss-up) loss_up=${2:?}; shift 2 ;;
            --loss-down) loss_down=${2:?}; shift 2 ;;
            --delay) delay_spec=${2:?}; shift 2 ;;
            --off) off=1; shift ;;
            *) die "shape: unknown option $1" ;;
        esac
    done
    if [ "$off" = 1 ]; then
        unrate "$dir" down
        unrate "$dir" up
        if [ -f "$dir/nft" ]; then loss "$dir" 0 0; fi
    fi
    if [ -n "$delay_spec" ]; then delay "$dir" "$(ms "$delay_spec")"; fi
    if [ -n "$down" ]; then
        [ -n "${down_queue:-$queue}" ] || die "shape: --down needs --queue or --down-queue"
        rate "$dir" down "$down" "${down_queue:-$queue}" "$burst" "$at"
    fi
    if [ -n "$up" ]; then
        [ -n "${up_queue:-$queue}" ] || die "shape: --up needs --queue or --up-queue"
        rate "$dir" up "$up" "${up_queue:-$queue}" "$burst" "$at"
    fi
    if [ -n "$loss_permille$loss_up$loss_down" ]; then
        local was_up=0 was_down=0
        if [ -f "$dir/loss" ]; then read -r was_up was_down < "$dir/loss"; fi
        loss "$dir" "${loss_up:-${loss_permille:-$was_up}}" "${loss_down:-${loss_permille:-$was_down}}"
    fi
}

cmd_down() {
    local dir=${1:?usage: netlab.sh down DIR}
    [ -d "$dir" ] || return 0
    stop_wirefilter "$dir"
    if [ -f "$dir/vde.pid" ]; then kill "$(cat "$dir/vde.pid")" 2> /dev/null || true; fi
    if [ -f "$dir/names" ]; then
        local name
        IFS=, read -r -a name_list < "$dir/names"
        for name in "${name_list[@]}"; do ip netns del "$name" 2> /dev/null || true; done
    fi
    local role pid
    # Deleting one end of a pair takes both at once; an ended namespace's ends go a moment later.
    if [ -f "$dir/router.pid" ] && [ -e "/proc/$(cat "$dir/router.pid")/ns/net" ]; then
        for dev in rc rs; do in_ns "$dir" router ip link del "$dev" 2> /dev/null || true; done
    fi
    for role in client router server; do
        if [ -f "$dir/$role.pid" ]; then
            pid=$(cat "$dir/$role.pid")
            # With an owner the holder waits in a sleep of its own, which holds the namespace too.
            kill "$pid" $(cat "/proc/$pid/task/$pid/children" 2> /dev/null) 2> /dev/null || true
        fi
    done
    rm -f "$dir"/{client,router,server}.pid "$dir"/{delay,names,nft,loss,down.tbf,up.tbf,vde.pid,vde.log,wirefilter.log}
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
    up) cmd_up "$@" ;;
    shape) cmd_shape "$@" ;;
    down) cmd_down "$@" ;;
    exec)
        [ $# -ge 3 ] || die "usage: netlab.sh exec DIR client|router|server COMMAND..."
        dir=$1 role=$2
        shift 2
        exec nsenter --net="/proc/$(holder_of "$dir" "$role")/ns/net" -- "$@"
        ;;
    pid) holder_of "${1:?usage: netlab.sh pid DIR ROLE}" "${2:?usage: netlab.sh pid DIR ROLE}" ;;
    device)
        case ${2:-} in
            client) echo rc ;;
            server) server_device "${1:?}" ;;
            *) die "usage: netlab.sh device DIR client|server" ;;
        esac
        ;;
    address)
        case ${1:-} in
            client) echo "$CLIENT_ADDR" ;;
            server) echo "$SERVER_ADDR" ;;
            *) die "usage: netlab.sh address client|server" ;;
        esac
        ;;
    share) awk -v p="$PAYLOAD" -v f="$FRAME" 'BEGIN { printf "%d %d %.17g\n", p, f, p / f }' ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
