#!/usr/bin/env bash
# The main job: install what is missing, then build everything (release).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=${KX_JOBS:-$(nproc)}
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF
cmake --build "$here/build/release" -j "$jobs"
