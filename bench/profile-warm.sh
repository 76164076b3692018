#!/bin/sh
# Profiles the Perl side of a warm start of a packed executable with
# Devel::NYTProf (scripts/install-deps.sh bench installs it).
#
#   bench/profile-warm.sh [EXECUTABLE [ARGS...]]    default: build/bin/skysteer version
#
# The script host cannot load a profiler, so the bootstrap runs as a plain
# file under the system perl, in the environment that the launcher and the
# host would have prepared (the executable's own cache directory, already
# filled by one ordinary run). It reads the same FILE records and zip and
# does the same work, within a few percent. The report goes to
# ./nytprof (open nytprof/index.html); the raw profile is ./nytprof.out.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
    set -- "$root/build/bin/skysteer" version
fi
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift

base=$(mktemp -d "${TMPDIR:-/tmp}/tuk-profile-XXXXXX")
trap 'rm -rf "$base"' EXIT
chmod 700 "$base"
TUK_TMPDIR=$base "$exe" "$@" >/dev/null
cache=$(ls -d "$base"/tuk-*/cache-*)

env -i PATH="$PATH" HOME="${HOME:-/}" \
    TUK_INITIALIZED=1 TUK_SPAWNED=1 TUK_TEMP="$cache" TUK_PROGNAME="$exe" \
    NYTPROF=file=nytprof.out \
    perl -d:NYTProf "$root/bootstrap/tuk.pl" "$@"
# (its notes on "#line" directives concern the FILE records and are expected)
nytprofhtml --file nytprof.out --out nytprof >/dev/null 2>&1
echo "profile-warm: open nytprof/index.html"
