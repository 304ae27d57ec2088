#!/usr/bin/env bash
# The main job: builds an optimised release and runs it against a simulated
# queue manager.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${XB_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF
cmake --build "$build" -j "$jobs"
echo "run: built into $build" >&2
