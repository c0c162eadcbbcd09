#!/bin/bash
# The integration tests of the Linux build against a static build of both programs, through
# the same command variables as the Wine run:
#   run.sh PLATFORM_BUILD_DIR INTEGRATION_BIN_DIR CLIENT_TEST_BIN_DIR WORK_DIR [EMULATOR | --empty-root]
# PLATFORM_BUILD_DIR is a build/linux-<platform> tree. EMULATOR is a static qemu-user that runs
# foreign programs directly, alone or with its options ("qemu-arm-static -cpu arm1176");
# --empty-root runs the programs chrooted into a root that holds nothing but them,
# /etc/hosts, /etc/resolv.conf and /dev/null. The client's accuracy test is
# left out: it measures shaped links at rates an emulated client does not reach.
set -u

build=$(realpath "$1")
integration_dir=$(realpath "$2")
client_dir=$(realpath "$3")
work_dir=$4
mode=${5:-}

server="$build/src/server/tachline"
client="$build/src/client/tachline-client"
# The same platform's builds with shortened deadlines and limits, for the deadline and
# failure tests.
test_build="$build/src/server/tachline_test_build"
client_test_build="$build/src/client/tachline-client_test_build"
client_tests=("$client_dir/client_integration_test" "$client_dir/client_failure_test" "$client_dir/client_network_test"
              "$client_dir/name_lookup_dns_test")
label=$(basename "$build")
rm -rf "$work_dir"
mkdir -p "$work_dir"
work_dir=$(realpath "$work_dir")
export TMPDIR=$work_dir

if [ "$mode" = --empty-root ]; then
    . "$(dirname "$0")/make_root.sh"
    make_root "$work_dir/root" "$server" "$client" || exit 1
    cp "$test_build" "$client_test_build" "$work_dir/root/" || exit 1
    chroot=$(command -v chroot)
    export TACHLINE_SERVER_COMMAND="$chroot $work_dir/root /tachline"
    export TACHLINE_TEST_BUILD_COMMAND="$chroot $work_dir/root /tachline_test_build"
    export TACHLINE_CLIENT_COMMAND="$chroot $work_dir/root /tachline-client"
    export TACHLINE_CLIENT_TEST_BUILD_COMMAND="$chroot $work_dir/root /tachline-client_test_build"
    # The network and name lookup tests put their own hosts file and resolv.conf over the
    # machine's, which a chrooted client never reads; and a plot file the test names lies
    # outside the root, where the chrooted client cannot write it.
    client_tests=("$client_dir/client_integration_test@-ClientRun.PlotWritesAnSvgOfEveryPhase"
                  "$client_dir/client_failure_test")
    label="$label in an empty root"
elif [ -n "$mode" ]; then
    read -ra emulator_words <<< "$mode"
    emulator=$(command -v "${emulator_words[0]}") || { echo "${emulator_words[0]} not found" >&2; exit 1; }
    emulator="$emulator${emulator_words[1]:+ ${emulator_words[*]:1}}"
    export TACHLINE_SERVER_COMMAND="$emulator $server"
    export TACHLINE_TEST_BUILD_COMMAND="$emulator $test_build"
    # Tests that emulation cannot carry skip on this, with the reason.
    export TACHLINE_EMULATOR=$(basename "${emulator_words[0]}")
    export TACHLINE_CLIENT_COMMAND="$emulator $client"
    export TACHLINE_CLIENT_TEST_BUILD_COMMAND="$emulator $client_test_build"
    label="$label under $mode"
else
    export TACHLINE_SERVER_COMMAND=$server
    export TACHLINE_TEST_BUILD_COMMAND=$test_build
    export TACHLINE_CLIENT_COMMAND=$client
    export TACHLINE_CLIENT_TEST_BUILD_COMMAND=$client_test_build
fi

. "$(dirname "$0")/../run_binaries.sh"
tests=()
for test in "$integration_dir"/*_test "${client_tests[@]}"; do
    [ -x "${test%%@*}" ] || continue
    if [ "$(basename "$test")" = deadline_test ]; then
        # Its suites start the test build and the real server on the same port: one process
        # each. The real deadline's minute on one idle connection waits beside the rest.
        tests+=("$test@Deadlines.*" "wait:$test@-Deadlines.*")
    else
        tests+=("$test")
    fi
done
run_binaries "$label" "$work_dir" "*" "${tests[@]}"
