#!/usr/bin/env bash
# Takes the pictures of README.md: the demo queue manager's queue depths and
# channel message rates as Prometheus graphs them on its own graph page.
#
#   scripts/screenshot.sh [BUILD_DIR]
#
# Runs the set-up of the end-to-end test (scripts/demo_stack.py: the
# simulated queue manager of xbm/scenarios/demo.yaml, the exporter with the
# packaged example configuration, a Prometheus server scraping it every 2 s,
# all on loopback ports in a fresh directory), lets the demo run, then has
# headless Chromium take each graph page into deploy/pictures/. Without
# BUILD_DIR it builds an optimised release into build/release first.
#
#   XB_SHOT_MINUTES  minutes of demo before the pictures (default 4)
#   XB_SHOT_DIR      where the pictures go (default deploy/pictures)
#
# Chromium is installed here on demand (XB_DEPS_EXTRA=chromium): neither the
# build nor the tests need it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
XB_DEPS_EXTRA=chromium scripts/install-deps.sh

build=${1:-}
if [[ -z $build ]]; then
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF
  cmake --build "$build" -j "${XB_JOBS:-$(nproc)}"
fi
minutes=${XB_SHOT_MINUTES:-4}
out=${XB_SHOT_DIR:-deploy/pictures}
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/xb-screenshot.XXXXXX")
stack_pid=""
stop() {
  if [[ -n $stack_pid ]]; then
    kill -TERM "$stack_pid" 2>/dev/null || true
    wait "$stack_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

/usr/bin/python3 scripts/demo_stack.py --build "$build" --scrape-interval 2s \
  --url-file "$work/url" 2>"$work/stack.log" &
stack_pid=$!

# alive: fails when the set-up ended by itself.
alive() {
  kill -0 "$stack_pid" 2>/dev/null || { cat "$work/stack.log" >&2; echo "screenshot: the set-up ended" >&2; exit 1; }
}
for _ in $(seq 600); do
  [[ -s $work/url ]] && break
  alive
  sleep 0.2
done
[[ -s $work/url ]] || { cat "$work/stack.log" >&2; echo "screenshot: the set-up did not start" >&2; exit 1; }
url=$(cat "$work/url")
echo "screenshot: Prometheus at $url; $minutes minutes of demo" >&2
end=$((SECONDS + minutes * 60))
while ((SECONDS < end)); do
  alive
  sleep 5
done

# shot FILE EXPR: Prometheus's graph of EXPR over the demo's minutes. Its
# page is JavaScript: the virtual time budget lets it load and draw.
shot() {
  local file=$1 expr=$2 q page
  q=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$expr")
  page="$url/graph?g0.expr=$q&g0.tab=0&g0.stacked=0&g0.show_exemplars=0&g0.range_input=${minutes}m"
  chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$work/chromium" --window-size=1400,900 --virtual-time-budget=15000 \
    --screenshot="$out/$file" "$page" >"$work/chromium.log" 2>&1 ||
    { cat "$work/chromium.log" >&2; echo "screenshot: chromium failed on $page" >&2; exit 1; }
  [[ -s $out/$file ]] || { echo "screenshot: no picture of $page" >&2; exit 1; }
  echo "screenshot: $out/$file" >&2
}
# The application queues that hold messages. Each scrape's channel figure
# counts the messages since the previous one, as in the dashboard's panel:
# their sum over a minute, per second.
shot queue-depths.png 'zarvo_queue_depth{qmgr="QM1",queue=~"APP.*"} > 0'
shot channel-rates.png 'sum by (channel) (sum_over_time(zarvo_channel_messages{qmgr="QM1"}[1m])) / 60'
