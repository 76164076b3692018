#!/bin/sh
# Builds everything and runs every test (native GoogleTest suites and the Perl
# prove suites, all registered in CTest). Exits non-zero when any test fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"
