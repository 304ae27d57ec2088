#!/usr/bin/env bash
# Writes a large scenario for benchmarks to standard output:
#   generate.sh QUEUES CHANNEL_INSTANCES [NAME [STATISTICS_INTERVAL]]
# QUEUES local queues BENCH.Q.000001 ..., and CHANNEL_INSTANCES running
# instances spread over server-connection channels of 100 instances each.
# The model queue BENCH.REPLY.MODEL, for a monitor's reply queues, is as deep
# as the exporter's check at connect asks for its queues (30 a queue and
# 120): one statistics interval of every queue fits.
# The statistics are published every STATISTICS_INTERVAL (default 60s; a
# long one such as 24h leaves them to xbqmctl publish-stats).
set -euo pipefail
usage="usage: generate.sh QUEUES CHANNEL_INSTANCES [NAME [STATISTICS_INTERVAL]]"
queues=${1:?$usage}
instances=${2:?$usage}
name=${3:-QMBIG}
interval=${4:-60s}
[[ $queues =~ ^[0-9]+$ && $instances =~ ^[0-9]+$ && $name =~ ^[A-Za-z0-9._]{1,48}$ &&
  $interval =~ ^[0-9]+(ms|s|m|h)$ ]] || {
  echo "generate.sh: QUEUES and CHANNEL_INSTANCES are numbers, NAME a queue manager name," \
    "STATISTICS_INTERVAL a duration such as 60s or 24h" >&2
  exit 2
}
cat <<HEAD
queueManager: {name: $name, platform: UNIX, commandLevel: 940, maxHandles: 999999999, maxConnections: 100000}
statistics: {interval: $interval}
queues:
  - {name: BENCH.REPLY.MODEL, type: model, maxDepth: $((30 * queues + 120))}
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
