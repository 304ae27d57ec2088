#!/usr/bin/env bash
# The exporter against a large queue manager: a generated scenario of 10,000
# queues (xbm/scenarios/generate.sh), every queue monitored, scraped every
# 5 s while 20 idle clients hold connections to the metrics port open.
# Prints each scrape's time and size with the exporter's resident memory,
# then the figures. The queue manager and the exporter run on two separate
# processors, as on a real host (XB_NO_PIN=1: where the system puts them).
#
#   scripts/load.sh [MINUTES] [QUEUES]     (default 5 minutes, 10000 queues)
#
# XB_ROUND_TRIP_US=N makes the queue manager hold back each reply frame by
# N microseconds, as a network with that round trip would; with
# XB_PUBLICATIONS=1 it publishes one statistics interval before each scrape
# (otherwise only its own interval of 60 s publishes).
#
# Exits with 1 when a scrape failed or the exporter ended.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/harness.sh

minutes=${1:-5}
queues=${2:-10000}
round_trip_us=${XB_ROUND_TRIP_US:-0}
publications=${XB_PUBLICATIONS:-0}
[[ $minutes =~ ^[0-9]+$ && $queues =~ ^[0-9]+$ && $round_trip_us =~ ^[0-9]+$ ]] || {
  echo "usage: $0 [MINUTES] [QUEUES]  (XB_ROUND_TRIP_US a number of microseconds)" >&2
  exit 2
}
idle_clients=20

xb_build_programs
trap xb_stop_all EXIT
trap 'exit 1' INT TERM
xb_setup
xb_pick_cpus
xbm/scenarios/generate.sh "$queues" 200 QM1 >"$xb_work/big.yaml"
((round_trip_us > 0)) && xb_qm_args=(--reply-delay-us "$round_trip_us")
xb_start_qm "$xb_work/big.yaml"
xb_exporter_config '["BENCH.*"]' 2s BENCH.REPLY.MODEL
xb_start_exporter
port=${xb_url#http://127.0.0.1:}
port=${port%%/*}

# The idle clients: connections that send nothing.
for _ in $(seq "$idle_clients"); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  idle_fds+=("$fd")
done

printf 'scrape\thttp\tseconds\tbytes\tqueues\trss_kib\tfds\tthreads\n'
failed=0
total=$(( minutes * 12 ))
start=$(date +%s)
for i in $(seq 1 "$total"); do
  kill -0 "$xb_exporter_pid" 2>/dev/null || { echo "load: the exporter ended" >&2; failed=1; break; }
  [[ $publications == 1 ]] && xb_ctl publish-stats >/dev/null
  read -r code secs < <(xb_scrape "$xb_work/scrape.txt")
  bytes=$(wc -c <"$xb_work/scrape.txt")
  seen=$(grep -c '^zarvo_queue_depth{' "$xb_work/scrape.txt" || true)
  [[ $code == 200 ]] || failed=1
  printf '%d\t%s\t%s\t%s\t%s\t%s\n' "$i" "$code" "$secs" "$bytes" "$seen" \
    "$(xb_usage "$xb_exporter_pid" | tr ' ' '\t')"
  sleep_for=$(( start + i * 5 - $(date +%s) ))
  (( sleep_for > 0 )) && sleep "$sleep_for"
done | tee "$xb_work/load.tsv"
[[ -s $xb_work/load.tsv ]] || failed=1
# Still open: every idle client's connection is held by the server.
held=$(find "/proc/$xb_exporter_pid/fd" -mindepth 1 -maxdepth 1 -lname 'socket:*' | wc -l)

median=$(tail -n +2 "$xb_work/load.tsv" | cut -f3 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -F'\t' -v held="$held" -v idle="$idle_clients" -v q="$queues" -v median="$median" 'NR > 1 {
    n++; if ($2 == 200) ok++; if (n == 1) first = $3; s += $3; if ($3 > max) max = $3
    r[n] = $6; if ($6 > rmax) rmax = $6; seen = $5
  }
  END {
    printf "load: %d queues, %d idle clients; %d scrapes, %d answered 200, %d queues in the last\n", q, idle, n, ok, seen
    printf "scrape time: median %.3f s, mean %.3f s, max %.3f s (the first %.3f s)\n", median, s / n, max, first
    printf "resident KiB: after the first scrape %d, last %d, max %d\n", r[1], r[n], rmax
    printf "sockets held by the exporter at the end: %d\n", held
  }' "$xb_work/load.tsv"
grep -q $'\t'200$'\t' "$xb_work/load.tsv" || failed=1
exit "$failed"
