#!/bin/sh
# Builds everything and runs the main job.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
echo "(nothing to demonstrate yet)"
