#!/usr/bin/env bash
# Installs the build into a stage directory and builds outside programs
# against it as their makers would: C11 programs through pkg-config, and a
# CMake project through find_package. Each program then runs against the
# staged libraries with no daemon; the program with settings of its own
# runs with the installed daemons up and again with them down.
#   staged-install.sh <build dir> <stage dir> <cmake> <C compiler> <generator>
set -euo pipefail
build=$1 stage=$2 cmake=$3 cc=$4 generator=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$stage"
mkdir -p "$stage/runtime"
prefix=$stage/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "staged-install: $*" >&2; exit 1; }
# An empty environment, but for the thread sanitizer's options where its
# test run sets them: the installed programs' reports then go where the
# run collects them.
clean=(env -i ${TSAN_OPTIONS+"TSAN_OPTIONS=$TSAN_OPTIONS"})
pc=$(find "$prefix" -name kavex.pc -print -quit)
[ -n "$pc" ] || fail "no kavex.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kavex)

# The C interface stands apart from the platform layer's C++ headers.
[ -f "$prefix/include/kavex.h" ] || fail "kavex.h is not in $prefix/include"
[ ! -e "$prefix/include/hux/kavex.h" ] || fail "kavex.h is among the C++ headers"
for p in hux RegBusProxy; do pkg-config --exists "$p" || fail "no $p.pc"; done
# kavex.h compiles, with its layout checks, in every C and C++ standard.
for std in c89 c99 c11 c17 c++98 c++11 c++17 c++20; do
    lang=c
    case $std in c++*) lang=c++ ;; esac
    "$cc" -x $lang -std=$std -pedantic-errors -Wall -Wextra -Werror -fsyntax-only "$prefix/include/kavex.h" \
        || fail "kavex.h does not compile as $std"
done

# The installed commands start from the prefix alone, with an empty
# environment: each answers its own argument check, never the loader's
# "cannot open shared object file" (status 127).
# runs <its status> <program> <argument> <text its output holds>
runs() {
    local expect=$1 program=$prefix/$2 status=0 out
    out=$("${clean[@]}" "$program" "$3" 2>&1) || status=$?
    [ "$status" -eq "$expect" ] || fail "$2 $3 ended with status $status, not $expect: $out"
    case $out in *"$4"*) ;; *) fail "$2 $3 did not say \"$4\": $out" ;; esac
}
runs 0 sbin/peerconsole -h usage
runs 2 sbin/kipd --no-such-flag --no-such-flag
runs 2 bin/platsim --no-such-flag usage

"$cc" -std=c11 -pedantic -Wall -Werror $(pkg-config --cflags kavex) "$here/outside.c" -o "$stage/outside" \
    $(pkg-config --libs kavex)
LD_LIBRARY_PATH=$libdir HUX_RUNTIME_DIR=$stage/runtime "$stage/outside" || fail "the pkg-config program failed"

"$cmake" -S "$here/consumer" -B "$stage/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >/dev/null || fail "find_package(hux-sc) did not configure"
"$cmake" --build "$stage/consumer" >/dev/null || fail "the find_package project did not build"
for program in outside_c outside_cxx own_names; do
    LD_LIBRARY_PATH=$libdir HUX_RUNTIME_DIR=$stage/runtime "$stage/consumer/$program" \
        || fail "the find_package program $program failed"
done

# libkavex leaves its host's process-wide settings alone. It cannot call
# what it does not import...
forbidden='^(openlog|closelog|setlogmask|syslog|vsyslog|signal|sigaction|sigprocmask|pthread_sigmask|sigset|sighold|sigignore|bsd_signal|umask|setlocale|uselocale|chdir|fchdir|setenv|putenv|unsetenv|clearenv)$'
imported=$(nm -D --undefined-only "$libdir/libkavex.so" | awk '{print $NF}' | sed 's/@.*//' | grep -E "$forbidden" || true)
[ -z "$imported" ] || fail "libkavex imports what changes its host's settings: $imported"

# ...and a program that sets its own finds them unchanged after queries,
# with the daemons up and with them down. Where a private mount namespace
# can be had, the program also owns /dev/log there and checks the lines.
"$cc" -std=c11 -pedantic -Wall -Werror $(pkg-config --cflags kavex) "$here/host_settings.c" -o "$stage/host_settings" \
    $(pkg-config --libs kavex)
settings() {
    # A time limit the library refuses, so that its first query logs.
    local run=("${clean[@]}" LD_LIBRARY_PATH="$libdir" HUX_RUNTIME_DIR="$stage/runtime" KAVEX_CALL_TIMEOUT_MS=refused)
    if unshare -rm true 2>/dev/null; then
        "${run[@]}" unshare -rm sh -c 'mount -t tmpfs tmpfs /dev && exec "$0" --own-log' "$stage/host_settings" \
            || fail "the program's settings were changed ($1)"
    else
        echo "staged-install: no private mount namespace: the log lines are not read ($1)" >&2
        "${run[@]}" "$stage/host_settings" || fail "the program's settings were changed ($1)"
    fi
}
# The installed daemons, started as an operator would: platsim, then kipd.
# serve <name> <door> <program> <argument>...: starts it, waits for its door
serve() {
    local name=$1 door=$stage/runtime/$2
    shift 2
    "${clean[@]}" HUX_RUNTIME_DIR="$stage/runtime" HUX_LOG_FILE="$stage/$name.log" "$@" &
    pids+=($!)
    for _ in $(seq 1 100); do [ -S "$door" ] && return 0; sleep 0.1; done
    fail "the installed $name did not serve its door: $(cat "$stage/$name.log" 2>/dev/null)"
}
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
echo '{}' >"$stage/platform.json"
serve platsim platsim_ctl_door "$prefix/bin/platsim" --platform "$stage/platform.json" --state "$stage/state"
serve kipd kipd_door "$prefix/sbin/kipd"
settings "daemons up"
# Each ends as asked, with status 0: one that crashed while serving, or
# that ends otherwise, fails the test.
for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    kill "${pids[i]}"
    status=0
    wait "${pids[i]}" || status=$?
    [ "$status" -eq 0 ] || fail "an installed daemon (process ${pids[i]}) ended with status $status"
done
pids=()
settings "daemons down"
