#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses the installation as an integrator would:
# checks its layout, builds the tiny host (host.c) once with pkg-config and once with
# find_package(tavrin), builds examples/ from its own folder, and runs the hosts and the
# installed tool in a private network namespace with a settings store of their own.
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR C_COMPILER GENERATOR PRIVATE_NET
set -euo pipefail
build=$1 source=$2 libdir=$3 cc=$4 generator=$5 private_net=$6

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_file() {
  [ -e "$prefix/$1" ] || fail "not installed: $1"
}

# Output must contain a text.
expect_in() {
  local what=$1 text=$2 output=$3
  case "$output" in
    *"$text"*) ;;
    *) fail "$what: \"$text\" not in: $output" ;;
  esac
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

# ---- layout --------------------------------------------------------------------------------
for f in include/tavrin/tavrin.h "$libdir/libtavrin.so" "$libdir/libtavrin.so.1" \
         share/tavrin/TAVRIN.xml "$libdir/pkgconfig/tavrin.pc" \
         "$libdir/cmake/tavrin/tavrinConfig.cmake" "$libdir/cmake/tavrin/tavrinConfigVersion.cmake" \
         bin/tavrin bin/tavrin-sim bin/tavrin-iprf share/man/man1/tavrin.1 \
         share/man/man1/tavrin-sim.1 share/man/man1/tavrin-iprf.1 \
         share/bash-completion/completions/tavrin share/doc/tavrin/LICENSE; do
  expect_file "$f"
done
library=$(readlink -f "$prefix/$libdir/libtavrin.so")
expect_in "SONAME" "Library soname: [libtavrin.so.1]" "$(readelf -d "$library")"
expect_in "RUNPATH of tavrin" "RUNPATH" "$(readelf -d "$prefix/bin/tavrin")"
# A build with debug info installs it apart, and the installed binaries without it.
if readelf -S "$build/src/libtavrin.so" | grep -q '\.debug_info'; then
  [ -n "$(find "$prefix/$libdir/debug/.build-id" -name '*.debug' 2>/dev/null)" ] ||
    fail "no split debug info under $libdir/debug/.build-id"
  ! readelf -S "$library" | grep -q '\.debug_info' || fail "installed library keeps its debug info"
fi

# ---- hosts ---------------------------------------------------------------------------------
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046 # pkg-config prints several options
"$cc" -std=c11 -Wall -Werror $(pkg-config --cflags tavrin) "$source/tests/install/host.c" \
  $(pkg-config --libs tavrin) -o "$work/host-pkg-config" || fail "pkg-config host does not build"

cmake_build() {
  local from=$1 to=$2
  cmake -S "$from" -B "$to" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$to.log" 2>&1 &&
    cmake --build "$to" >>"$to.log" 2>&1 || { cat "$to.log" >&2; return 1; }
}
cmake_build "$source/tests/install/cmake-host" "$work/cmake-host" ||
  fail "find_package host does not build"
cmake_build "$source/examples" "$work/examples" || fail "examples/ do not build on their own"

export TAVRIN_REGISTRY_ROOT="$work/registry"
unset TAVRIN_DEBUG_OUTPUT TAVRIN_DATA_DIR
for host in "$work/host-pkg-config" "$work/cmake-host/host"; do
  [ -x "$host" ] || continue
  # The pkg-config host has no RUNPATH: it is run as its builder would, with the library path.
  out=$(LD_LIBRARY_PATH="$prefix/$libdir" "$private_net" "$host" 2>&1) || fail "$host: $out"
  # The languages come from the installed message file (the built-in texts have "en" only).
  expect_in "$host" "languages: en en-US de-DE" "$out"
  expect_in "$host" "refused with 1001: " "$out"
done

# ---- the installed tool, with the installed library ------------------------------------------
out=$("$private_net" "$prefix/bin/tavrin" --version 2>&1) || fail "tavrin --version: $out"
expect_in "tavrin --version" "$library" "$out"
out=$("$prefix/bin/tavrin-sim" --help 2>&1) || fail "tavrin-sim --help: $out"
if command -v man >/dev/null; then
  out=$(MANPAGER=cat MANWIDTH=80 man -l "$prefix/share/man/man1/tavrin.1" 2>&1) ||
    fail "man tavrin: $out"
  expect_in "man tavrin" "SYNOPSIS" "$out"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installation in a temporary prefix: layout, hosts, examples and tools all good"
