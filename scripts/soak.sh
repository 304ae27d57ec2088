#!/usr/bin/env bash
# The exporter over a long run: scrapes every 5 s with the demo scenario's
# workload running and a fault every few minutes (each of the faults below in
# turn, the lasting ones ended 30 s later). The exporter's resident memory,
# descriptors and threads are sampled each minute into a data file, and the
# three curves drawn with gnuplot into a PNG beside it.
#
#   scripts/soak.sh [1h|24h|SECONDS]     (default 1h)
#
# Writes into XB_SOAK_DIR (default build/soak, ignored by git): soak-MODE.dat (minute,
# RSS KiB, descriptors, threads), soak-MODE.png, soak-MODE-scrapes.tsv (every
# scrape), soak-MODE-faults.log and soak-MODE-summary.txt (the figures).
# Exits with 1 when the exporter ended or a scrape failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/harness.sh
XB_DEPS_EXTRA=gnuplot scripts/install-deps.sh

mode=${1:-1h}
case $mode in
  1h) seconds=3600 ;;
  24h) seconds=86400 ;;
  *[!0-9]*|"") echo "usage: $0 [1h|24h|SECONDS]" >&2; exit 2 ;;
  *) seconds=$mode ;;
esac
out=${XB_SOAK_DIR:-build/soak}
fault_every=${XB_SOAK_FAULT_EVERY:-180}
fault_lasts=30
mkdir -p "$out"
dat=$out/soak-$mode.dat
scrapes=$out/soak-$mode-scrapes.tsv
faults_log=$out/soak-$mode-faults.log
summary=$out/soak-$mode-summary.txt

xb_build_programs
trap xb_stop_all EXIT
trap 'exit 1' INT TERM
xb_setup
scenario=xbm/scenarios/demo.yaml
xb_start_qm "$scenario"
xb_exporter_config '["APP.*", "CLUS.*", "QM2", "QM3"]' 2s
xb_start_exporter

# Each fault: what begins it and what ends it ("" when it ends by itself).
faults=(
  "drop-connections|"
  "inject XBGET 2009 1|"
  "cmdserver stop|cmdserver start"
  "cmdserver-delay 5000|cmdserver-delay 0"
  "KILL|RESTART"
  "stats stop|stats start"
  "cmdserver-malform truncated|cmdserver-malform off"
  "fill-queue AXB.*|"
  "stats-flood 100000|"
  "inhibit AXB.* get on|"
)

apply() {
  case $1 in
    KILL) xb_kill_qm ;;
    RESTART) xb_start_qm "$scenario" ;;
    *) # shellcheck disable=SC2086
       xb_ctl $1 >/dev/null ;;
  esac
}

echo "# minute rss_kib fds threads" >"$dat"
printf 'elapsed_s\thttp\tseconds\tbytes\trunning\n' >"$scrapes"
: >"$faults_log"
start=$(date +%s)
next_fault=$fault_every
fault_index=0
pending_end=""
pending_at=0
failed=0
tick=0
while :; do
  now=$(( $(date +%s) - start ))
  (( now >= seconds )) && break
  if ! kill -0 "$xb_exporter_pid" 2>/dev/null; then
    echo "$now the exporter ended" >>"$faults_log"
    failed=1
    break
  fi
  if (( now >= next_fault )); then
    if [[ -n "$pending_end" ]]; then
      echo "$now end $pending_end" >>"$faults_log"
      apply "$pending_end" || echo "$now could not end $pending_end" >>"$faults_log"
      pending_end=""
    fi
    IFS='|' read -r begin end <<<"${faults[fault_index % ${#faults[@]}]}"
    echo "$now begin $begin" >>"$faults_log"
    apply "$begin" || echo "$now could not begin $begin" >>"$faults_log"
    if [[ -n "$end" ]]; then pending_end=$end; pending_at=$(( now + fault_lasts )); fi
    fault_index=$(( fault_index + 1 ))
    next_fault=$(( next_fault + fault_every ))
  fi
  if [[ -n "$pending_end" ]] && (( now >= pending_at )); then
    echo "$now end $pending_end" >>"$faults_log"
    apply "$pending_end" || echo "$now could not end $pending_end" >>"$faults_log"
    pending_end=""
  fi
  read -r code secs < <(xb_scrape "$xb_work/scrape.txt")
  bytes=$(wc -c <"$xb_work/scrape.txt" 2>/dev/null || echo 0)
  up=0
  grep -Eq '^zarvo_qmgr_status\{.*\} 2$' "$xb_work/scrape.txt" 2>/dev/null && up=1
  printf '%s\t%s\t%s\t%s\t%s\n' "$now" "$code" "$secs" "$bytes" "$up" >>"$scrapes"
  [[ $code == 200 ]] || failed=1
  if (( tick % 12 == 0 )); then
    echo "$(( now / 60 )) $(xb_usage "$xb_exporter_pid")" >>"$dat"
  fi
  tick=$(( tick + 1 ))
  sleep_for=$(( start + tick * 5 - $(date +%s) ))
  (( sleep_for > 0 )) && sleep "$sleep_for"
done
[[ -n "$pending_end" ]] && apply "$pending_end" || true

gnuplot <<GNUPLOT
set terminal png size 1000,900 noenhanced
set output "$out/soak-$mode.png"
set multiplot layout 3,1 title "xb_prometheus soak ($mode): scrapes every 5 s, a fault every $fault_every s"
set grid
set xlabel "minutes"
set xrange [0:*]
set ylabel "resident MiB"
set yrange [0:*]
plot "$dat" using 1:(\$2/1024) with linespoints title "resident memory"
set ylabel "descriptors"
plot "$dat" using 1:3 with linespoints title "open file descriptors"
set ylabel "threads"
plot "$dat" using 1:4 with linespoints title "threads"
unset multiplot
GNUPLOT

awk -v mode="$mode" -v failed="$failed" '
  FNR == 1 { file++ }
  file == 1 && FNR > 1 {
    n++; if ($2 == 200) ok++; if ($5 == 1) up++
    t += $3; if ($3 > tmax) tmax = $3
  }
  file == 2 && !/^#/ {
    m++; rss[m] = $2; fd[m] = $3; th[m] = $4
  }
  END {
    printf "soak %s: %d scrapes, %d answered 200, %d showed the queue manager running\n", mode, n, ok, up
    printf "scrape time: mean %.3f s, max %.3f s\n", (n ? t / n : 0), tmax
    # From the fifth sample on: after start-up and the first faults.
    first = m >= 5 ? 5 : 1
    lo = hi = rss[first]; flo = fhi = fd[first]; tlo = thi = th[first]
    for (i = first; i <= m; i++) {
      if (rss[i] < lo) lo = rss[i]; if (rss[i] > hi) hi = rss[i]
      if (fd[i] < flo) flo = fd[i]; if (fd[i] > fhi) fhi = fd[i]
      if (th[i] < tlo) tlo = th[i]; if (th[i] > thi) thi = th[i]
    }
    printf "resident KiB: first %d, at minute %d %d, last %d, range from then %d..%d\n", rss[1], first - 1, rss[first], rss[m], lo, hi
    printf "descriptors: first %d, last %d, range %d..%d\n", fd[1], fd[m], flo, fhi
    printf "threads: first %d, last %d, range %d..%d\n", th[1], th[m], tlo, thi
    printf "result: %s\n", failed ? "FAILED (a scrape failed or the exporter ended)" : "every scrape answered, the exporter ran throughout"
  }' "$scrapes" "$dat" >"$summary"
echo "faults applied: $(grep -c ' begin ' "$faults_log")" >>"$summary"
cat "$summary"
exit "$failed"
