# harness.sh - sourced by the long-running scripts (soak.sh, load.sh): an
# optimised build of the programs, one simulated queue manager and one
# exporter in a fresh directory, scrapes and the exporter's resource figures.
# Processes are stopped by their own process ids when the script ends.

xb_jobs=${XB_JOBS:-4}
xb_build=${XB_RELEASE_BUILD_DIR:-build/release}

# Builds the exporter, the simulated queue manager, its control command and
# the client library, optimised.
xb_build_programs() {
  cmake -S . -B "$xb_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF >/dev/null
  cmake --build "$xb_build" -j "$xb_jobs" --target xb_prometheus xbqmsim xbqmctl xbm_r >/dev/null
}

# xb_pick_cpus: two separate processors for the queue manager and the
# exporter, as on a real host (where they do not share a core): the two
# least busy of those this shell may use, over a short sample of
# /proc/stat. Sets xb_qm_cpu and xb_exporter_cpu, which xb_start_qm and
# xb_start_exporter then pin to with taskset, and prints which; with one
# processor allowed, or XB_NO_PIN=1, it pins nothing and says so.
xb_qm_cpu=""
xb_exporter_cpu=""
xb_pick_cpus() {
  local allowed=() parts part lo hi c
  IFS=, read -ra parts <<<"$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)"
  for part in "${parts[@]}"; do
    lo=${part%-*}
    hi=${part#*-}
    for ((c = lo; c <= hi; c++)); do allowed+=("$c"); done
  done
  if [[ ${XB_NO_PIN:-0} == 1 ]]; then
    echo "harness: not pinned (XB_NO_PIN=1)" >&2
    return 0
  fi
  if ((${#allowed[@]} < 2)); then
    echo "harness: only CPU ${allowed[*]} allowed: not pinned, the queue manager and the exporter share it" >&2
    return 0
  fi
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 0.3
  after=$(grep '^cpu[0-9]' /proc/stat)
  local pick
  pick=$(awk -v allowed=" ${allowed[*]} " '
    { cpu = substr($1, 4); busy = $2 + $3 + $4 + $7 + $8 + $9 }
    NR == FNR { b[cpu] = busy; next }
    index(allowed, " " cpu " ") { print busy - b[cpu], cpu }' \
    <(echo "$before") <(echo "$after") | sort -n -k1,1 -k2,2 | head -2 | awk '{print $2}')
  { read -r xb_qm_cpu; read -r xb_exporter_cpu; } <<<"$pick"
  echo "harness: queue manager on CPU $xb_qm_cpu, exporter on CPU $xb_exporter_cpu (of ${allowed[*]})" >&2
}

# The command prefix that pins to processor $1 (none when $1 is empty).
xb_on_cpu() {
  [[ -n $1 ]] && echo "taskset -c $1"
}

xb_work=""
xb_qm_pid=""
xb_exporter_pid=""
xb_extra_pids=()

xb_stop_all() {
  local p
  for p in "${xb_extra_pids[@]}" "$xb_exporter_pid" "$xb_qm_pid"; do
    [[ -n "$p" ]] && kill -TERM "$p" 2>/dev/null || true
  done
  for p in "${xb_extra_pids[@]}" "$xb_exporter_pid" "$xb_qm_pid"; do
    [[ -n "$p" ]] && wait "$p" 2>/dev/null || true
  done
  [[ -n "$xb_work" ]] && rm -rf "$xb_work"
}

# xb_setup: the work directory with the runtime directory of the sockets.
xb_setup() {
  xb_work=$(mktemp -d "${TMPDIR:-/tmp}/xb-harness.XXXXXX")
  export XBM_RUNTIME_DIR=$xb_work/run
  mkdir -p -m 0700 "$XBM_RUNTIME_DIR"
}

# xb_start_qm SCENARIO_FILE: starts (or starts again, in the same runtime
# directory) the queue manager QM1 of the scenario; no client port. The
# words of the array xb_qm_args are passed on (--reply-delay-us N).
xb_qm_args=()
xb_start_qm() {
  rm -f "$xb_work/ready"
  # shellcheck disable=SC2046 # the prefix is words, or nothing
  $(xb_on_cpu "$xb_qm_cpu") "$xb_build/xbm/qmgr/xbqmsim" --config "$1" --no-tcp \
    --ready-file "$xb_work/ready" "${xb_qm_args[@]}" QM1 2>>"$xb_work/xbqmsim.log" &
  xb_qm_pid=$!
  local _
  for _ in $(seq 300); do
    [[ -s "$xb_work/ready" ]] && return 0
    kill -0 "$xb_qm_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "harness: the queue manager did not start:" >&2
  tail -20 "$xb_work/xbqmsim.log" >&2
  return 1
}

xb_kill_qm() {
  kill -KILL "$xb_qm_pid" 2>/dev/null || true
  wait "$xb_qm_pid" 2>/dev/null || true
}

xb_ctl() { "$xb_build/xbm/qmgr/xbqmctl" QM1 "$@"; }

# xb_exporter_config QUEUES RECONNECT [MODEL]: the exporter's configuration
# file; its reply queues are made from the model queue MODEL (default
# SYSTEM.DEFAULT.MODEL.QUEUE).
xb_exporter_config() {
  cat >"$xb_work/exporter.yaml" <<YAML
global:
  useObjectStatus: true
  usePublications: true
  useResetQStats: false
  logLevel: info
  metaprefix: ""
  pollInterval: 0s
  rediscoverInterval: 1h
  tzOffset: 0h
  locale: ""
connection:
  queueManager: QM1
  clientConnection: false
  connName: ""
  channel: ""
  ccdtUrl: ""
  user: ""
  replyQueue: ${3:-SYSTEM.DEFAULT.MODEL.QUEUE}
  replyQueue2: ""
  durableSubPrefix: ""
  waitInterval: 3
objects:
  queues: $1
  channels: ["*"]
  amqpChannels: ["*"]
  topics: ["#"]
  subscriptions: ["PRICE.*"]
filters:
  hideSvrConnJobname: false
  hideAMQPClientId: false
  showInactiveChannels: false
  queueSubscriptionSelector: []
prometheus:
  port: "0"
  host: 127.0.0.1
  metricsPath: /metrics
  namespace: zarvo
  httpsCertFile: ""
  httpsKeyFile: ""
  keepRunning: true
  reconnectInterval: $2
YAML
}

xb_url=""
# xb_start_exporter: starts the exporter with the configuration written by
# xb_exporter_config and waits for its port.
xb_start_exporter() {
  # shellcheck disable=SC2046 # the prefix is words, or nothing
  $(xb_on_cpu "$xb_exporter_cpu") "$xb_build/cmd/xb_prometheus/xb_prometheus" \
    -f "$xb_work/exporter.yaml" >>"$xb_work/exporter.log" 2>&1 &
  xb_exporter_pid=$!
  local _ port=""
  for _ in $(seq 600); do
    port=$(sed -n 's/.*the system chose port \([0-9][0-9]*\).*/\1/p' "$xb_work/exporter.log" | head -1)
    [[ -n "$port" ]] && break
    kill -0 "$xb_exporter_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$port" ]]; then
    echo "harness: the exporter did not start:" >&2
    tail -20 "$xb_work/exporter.log" >&2
    return 1
  fi
  xb_url="http://127.0.0.1:$port/metrics"
}

# xb_scrape OUT: one scrape into OUT; prints "HTTP_STATUS SECONDS".
xb_scrape() {
  curl -s -o "$1" -w '%{http_code} %{time_total}\n' --max-time 120 "$xb_url" || echo "000 0"
}

# xb_usage PID: prints "RSS_KIB FDS THREADS" of a process.
xb_usage() {
  local rss fds threads
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
  fds=$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  threads=$(find "/proc/$1/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  echo "${rss:-0} $fds $threads"
}
