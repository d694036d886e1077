#!/usr/bin/env bash
# Installs the build into a stage directory and builds outside programs
# against it as their makers would: a C11 program through pkg-config, and a
# CMake project through find_package. Each program then runs against the
# staged libraries with no daemon.
#   staged-install.sh <build dir> <stage dir> <cmake> <C compiler> <generator>
set -euo pipefail
build=$1 stage=$2 cmake=$3 cc=$4 generator=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$stage"
mkdir -p "$stage/runtime"
prefix=$stage/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "staged-install: $*" >&2; exit 1; }
pc=$(find "$prefix" -name kavex.pc -print -quit)
[ -n "$pc" ] || fail "no kavex.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kavex)

# The C interface stands apart from the platform layer's C++ headers.
[ -f "$prefix/include/kavex.h" ] || fail "kavex.h is not in $prefix/include"
[ ! -e "$prefix/include/hux/kavex.h" ] || fail "kavex.h is among the C++ headers"
for p in hux RegBusProxy; do pkg-config --exists "$p" || fail "no $p.pc"; done

# The installed commands start from the prefix alone, with an empty
# environment: each answers its own argument check, never the loader's
# "cannot open shared object file" (status 127).
# runs <0, or "fail" for a failure of the program's own> <program> <argument> <text its output holds>
runs() {
    local expect=$1 program=$prefix/$2 status=0 out
    out=$(env -i "$program" "$3" 2>&1) || status=$?
    case $expect in
    0) [ "$status" -eq 0 ] || fail "$2 $3 ended with status $status: $out" ;;
    *) { [ "$status" -ne 0 ] && [ "$status" -lt 126 ]; } || fail "$2 $3 ended with status $status: $out" ;;
    esac
    case $out in *"$4"*) ;; *) fail "$2 $3 did not say \"$4\": $out" ;; esac
}
runs 0 sbin/peerconsole -h usage
runs fail sbin/kipd --no-such-flag --no-such-flag
runs fail bin/platsim --no-such-flag usage

"$cc" -std=c11 -pedantic -Wall -Werror $(pkg-config --cflags kavex) "$here/outside.c" -o "$stage/outside" \
    $(pkg-config --libs kavex)
LD_LIBRARY_PATH=$libdir HUX_RUNTIME_DIR=$stage/runtime "$stage/outside" || fail "the pkg-config program failed"

"$cmake" -S "$here/consumer" -B "$stage/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >/dev/null || fail "find_package(hux-sc) did not configure"
"$cmake" --build "$stage/consumer" >/dev/null || fail "the find_package project did not build"
for program in outside_c outside_cxx; do
    LD_LIBRARY_PATH=$libdir HUX_RUNTIME_DIR=$stage/runtime "$stage/consumer/$program" \
        || fail "the find_package program $program failed"
done
