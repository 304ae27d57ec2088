#!/usr/bin/env bash
# The main job: builds an optimised release and runs a simulated queue
# manager in the foreground (Ctrl-C ends it cleanly, with status 0).
#
#   XB_SCENARIO   scenario file (default xbm/scenarios/demo.yaml)
#   XB_PORT       TCP port of client connections (default: the scenario's)
#   XBM_RUNTIME_DIR  directory of the local sockets (default: per user)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${XB_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF
cmake --build "$build" -j "$jobs"
echo "run: built into $build" >&2

scenario=${XB_SCENARIO:-xbm/scenarios/demo.yaml}
args=(--config "$scenario")
if [[ -n "${XB_PORT:-}" ]]; then args+=(--port "$XB_PORT"); fi
echo "run: starting the simulated queue manager of $scenario" >&2
echo "run: control it with $build/xbm/qmgr/xbqmctl QM1 help" >&2
exec "$build/xbm/qmgr/xbqmsim" "${args[@]}"
