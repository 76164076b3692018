#!/bin/sh
# Installs, from Debian's package registry, everything the build, the tests
# and the benchmarks need, and only what is missing. Safe to run repeatedly.
set -eu

PACKAGES="
  g++ cmake make pkg-config binutils
  libgtest-dev
  libperl-dev perl perl-modules-5.36 perl-doc
  libarchive-zip-perl
  libwww-perl libyaml-perl libmodule-signature-perl gnupg
  zip unzip
  clang libclang-rt-14-dev
"
# With the argument "bench": what measuring and profiling start-up takes
# beyond that (bench/README.md): instruction counts, Perl profiles, traces.
if [ "${1:-}" = bench ]; then
    PACKAGES="$PACKAGES valgrind libdevel-nytprof-perl strace hyperfine"
fi

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "install-deps: installing:$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then
    SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
