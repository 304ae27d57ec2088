#!/usr/bin/env bash
# Writes a large scenario for benchmarks to standard output:
#   generate.sh QUEUES CHANNEL_INSTANCES [NAME]
# QUEUES local queues BENCH.Q.000001 ..., and CHANNEL_INSTANCES running
# instances spread over server-connection channels of 100 instances each.
set -euo pipefail
queues=${1:?usage: generate.sh QUEUES CHANNEL_INSTANCES [NAME]}
instances=${2:?usage: generate.sh QUEUES CHANNEL_INSTANCES [NAME]}
name=${3:-QMBIG}
[[ $queues =~ ^[0-9]+$ && $instances =~ ^[0-9]+$ && $name =~ ^[A-Za-z0-9._]{1,48}$ ]] || {
  echo "generate.sh: QUEUES and CHANNEL_INSTANCES are numbers, NAME a queue manager name" >&2
  exit 2
}
cat <<HEAD
queueManager: {name: $name, platform: UNIX, commandLevel: 940, maxHandles: 999999999, maxConnections: 100000}
statistics: {interval: 60s}
queues:
HEAD
for ((i = 1; i <= queues; i++)); do printf '  - {name: BENCH.Q.%06d, maxDepth: 100000}\n' "$i"; done
echo "channels:"
for ((c = 0; c * 100 < instances; c++)); do
  printf '  - name: BENCH.SVRCONN.%d\n    type: SVRCONN\n    instances:\n' "$c"
  for ((i = c * 100; i < instances && i < (c + 1) * 100; i++)); do
    printf '      - {connectionName: 10.%d.%d.%d, msgsPerSecond: %d, startedAgo: 1h}\n' \
      $(((i >> 16) & 255)) $(((i >> 8) & 255)) $((i & 255)) $((1 + i % 20))
  done
done
