#!/bin/sh
# Shows skysteer driving veltor-sim, the VELTOR simulator: connect, guide,
# dither, appstate and stop, each with what it prints, its exit status and
# its status file. The simulator runs on a free port and is ended afterwards.
#
# Usage: client/demo.sh [BUILD_DIR]
# skysteer is $SKYSTEER when set, else BUILD_DIR/bin/skysteer when it has
# been built, else the client script under perl.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

skysteer_exe=${SKYSTEER:-}
if [ -z "$skysteer_exe" ] && [ -x "$build/bin/skysteer" ]; then
    skysteer_exe="$build/bin/skysteer"
fi
skysteer() {
    if [ -n "$skysteer_exe" ]; then
        "$skysteer_exe" "$@"
    else
        perl "$root/client/script/skysteer.pl" "$@"
    fi
}

work=$(mktemp -d)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Five times faster than real time, so that settling takes seconds.
"$build/bin/veltor-sim" --port 0 --time-scale 0.2 >"$work/ready" 2>"$work/sim.log" &
sim_pid=$!
tries=0
until grep -q 'listening on' "$work/ready" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "demo: veltor-sim did not start" >&2
        cat "$work/sim.log" >&2
        exit 1
    fi
    sleep 0.1
done
address=$(sed -n 's/.*listening on //p' "$work/ready")
cat "$work/ready"
echo "skysteer: ${skysteer_exe:-perl client/script/skysteer.pl}"

for command in "connect" "guide 1.5 8 300" "dither 3 1.5 8 300" "appstate" "stop"; do
    echo
    echo "\$ skysteer -h $address -o status $command"
    rm -f "$work/status"
    # $command is split into words on purpose.
    # shellcheck disable=SC2086
    if skysteer -h "$address" -o "$work/status" $command; then status=0; else status=$?; fi
    echo "(exit status $status; status file: $(cat "$work/status" 2>/dev/null || echo none))"
done
