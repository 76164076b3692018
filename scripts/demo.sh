#!/bin/sh
# Builds everything and runs the main job.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
# build/bin/skysteer (the packed executable) driving the VELTOR simulator.
"$root/client/demo.sh" "$root/build"
