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
# directory) the queue manager QM1 of the scenario; no client port.
xb_start_qm() {
  rm -f "$xb_work/ready"
  "$xb_build/xbm/qmgr/xbqmsim" --config "$1" --no-tcp --ready-file "$xb_work/ready" QM1 \
    2>>"$xb_work/xbqmsim.log" &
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

# xb_exporter_config QUEUES RECONNECT: the exporter's configuration file.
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
  replyQueue: SYSTEM.DEFAULT.MODEL.QUEUE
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
  "$xb_build/cmd/xb_prometheus/xb_prometheus" -f "$xb_work/exporter.yaml" \
    >>"$xb_work/exporter.log" 2>&1 &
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
