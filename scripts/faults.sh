#!/usr/bin/env bash
# The fault matrix in its longer variant: the exporter's fault test
# (cmd/xb_prometheus/faults_test.cpp) built optimised and run with more
# rounds of each fault and 1,000 reconnections in a row, in four shards at
# once. Prints the table of the results: the fault, what the scrapes show
# while it lasts, the longest recovery, and the exporter's descriptors,
# threads and resident memory after the first recovery and after the last.
#
#   XB_FAULT_ROUNDS          rounds of each fault (default 5)
#   XB_FAULT_RECONNECTIONS   reconnections in a row (default 1000)
#   XB_FAULTS_BUILD_DIR      build directory (default build/faults)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${XB_JOBS:-4}
build=${XB_FAULTS_BUILD_DIR:-build/faults}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target xb_prometheus_faults_test >/dev/null
test=$build/cmd/xb_prometheus/xb_prometheus_faults_test

export XB_FAULT_ROUNDS=${XB_FAULT_ROUNDS:-5}
export XB_FAULT_RECONNECTIONS=${XB_FAULT_RECONNECTIONS:-1000}
logs=$(mktemp -d "${TMPDIR:-/tmp}/xb-faults.XXXXXX")
trap 'rm -rf "$logs"' EXIT

shards=4
pids=()
for i in $(seq 0 $((shards - 1))); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$test" >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

echo "rounds of each fault: $XB_FAULT_ROUNDS; reconnections in a row: $XB_FAULT_RECONNECTIONS"
echo
echo "| fault | the scrapes during the fault | longest recovery | fds after 1st -> last | threads | RSS KiB |"
echo "|---|---|---|---|---|---|"
cat "$logs"/*.log | sed -n 's/^fault-matrix: //p' | sort |
  awk -F' [|] ' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }'
if (( status != 0 )); then
  echo
  echo "faults: some cases failed:"
  grep -h -E '^\[  FAILED  \]|Failure' "$logs"/*.log || true
fi
exit "$status"
