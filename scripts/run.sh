#!/usr/bin/env bash
# The main job: builds an optimised release, starts the simulated queue
# manager of the demo scenario and the exporter against it, and prints where
# the metrics are served. Ctrl-C (or SIGTERM) ends both; the script then
# exits with status 0.
#
#   XB_SCENARIO       scenario file (default xbm/scenarios/demo.yaml)
#   XB_PORT           TCP port of the queue manager's client connections
#                     (default: the scenario's)
#   XB_CONFIG         the exporter's configuration
#                     (default cmd/xb_prometheus/xb_prometheus.yaml)
#   XB_EXPORTER_PORT  the port of the metrics (default: the configuration's)
#   XBM_RUNTIME_DIR   directory of the local sockets (default: a fresh one)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${XB_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF
cmake --build "$build" -j "$jobs"
echo "run: built into $build" >&2

scenario=${XB_SCENARIO:-xbm/scenarios/demo.yaml}
config=${XB_CONFIG:-cmd/xb_prometheus/xb_prometheus.yaml}
work=$(mktemp -d "${TMPDIR:-/tmp}/xb-run.XXXXXX")
export XBM_RUNTIME_DIR=${XBM_RUNTIME_DIR:-$work/run}
mkdir -p -m 0700 "$XBM_RUNTIME_DIR"

qm_pid=""
exporter_pid=""
stop() {
  trap - INT TERM EXIT
  echo "run: stopping" >&2
  [[ -n "$exporter_pid" ]] && kill -TERM "$exporter_pid" 2>/dev/null || true
  [[ -n "$qm_pid" ]] && kill -TERM "$qm_pid" 2>/dev/null || true
  [[ -n "$exporter_pid" ]] && wait "$exporter_pid" 2>/dev/null || true
  [[ -n "$qm_pid" ]] && wait "$qm_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

qm_args=(--config "$scenario" --ready-file "$work/ready")
if [[ -n "${XB_PORT:-}" ]]; then qm_args+=(--port "$XB_PORT"); fi
echo "run: starting the simulated queue manager of $scenario" >&2
"$build/xbm/qmgr/xbqmsim" "${qm_args[@]}" &
qm_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/ready" ]] && break
  kill -0 "$qm_pid" 2>/dev/null || { echo "run: the queue manager did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$work/ready" ]] || { echo "run: the queue manager did not start in time" >&2; exit 1; }

exporter_args=(-f "$config")
if [[ -n "${XB_EXPORTER_PORT:-}" ]]; then exporter_args+=(-zarvo.httpListenPort "$XB_EXPORTER_PORT"); fi
echo "run: starting the exporter with $config" >&2
"$build/cmd/xb_prometheus/xb_prometheus" "${exporter_args[@]}" &
exporter_pid=$!

port=${XB_EXPORTER_PORT:-$(sed -n 's/^  port: *\([0-9][0-9]*\).*/\1/p' "$config" | tail -1)}
path=$(sed -n 's/^  metricsPath: *\([^ ]*\).*/\1/p' "$config" | tail -1)
url="http://localhost:${port:-9157}${path:-/metrics}"
for _ in $(seq 100); do
  curl -fs -o /dev/null "$url" 2>/dev/null && break
  kill -0 "$exporter_pid" 2>/dev/null || { echo "run: the exporter ended" >&2; exit 1; }
  sleep 0.2
done
echo "run: the metrics of queue manager QM1 are at $url (Ctrl-C ends both)" >&2
echo "run: control the queue manager with XBM_RUNTIME_DIR=$XBM_RUNTIME_DIR $build/xbm/qmgr/xbqmctl QM1 help" >&2
echo "$url"

# Ends when either process ends, or on Ctrl-C through the trap.
wait -n "$qm_pid" "$exporter_pid" || true
echo "run: a process ended by itself" >&2
exit 1
