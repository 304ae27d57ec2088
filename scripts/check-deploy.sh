#!/usr/bin/env bash
# Checks the deployment pieces of deploy/ with the tools that read them. The
# tests of the build run each check (deploy/CMakeLists.txt):
#
#   check-deploy.sh rules                    promtool check rules, test rules
#   check-deploy.sh prometheus-config        promtool check config
#   check-deploy.sh unit BINARY              systemd-analyze verify, security
#   check-deploy.sh example-config BINARY    the exporter accepts the examples
#   check-deploy.sh manpage PAGE.gz BINARY   man's warnings, every flag there
#   check-deploy.sh package BUILD_DIR        build the package, lintian, contents
#
# Each check works in a fresh temporary directory and removes it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deploy=$top/deploy

fail() { echo "check-deploy: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 is missing (scripts/install-deps.sh installs it)"; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/xb-check-deploy.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

check_rules() {
  need promtool
  cd "$deploy/prometheus"
  promtool check rules xb_prometheus.rules.yml
  promtool test rules xb_prometheus.rules_test.yml
}

check_prometheus_config() {
  need promtool
  promtool check config "$deploy/prometheus/prometheus.yml"
}

# verify_unit ROOT: the unit as installed under ROOT, with systemd's own
# targets beside it (this also works where systemd is not running). Any
# message of verify is a fault: it warns of unknown keys and bad values but
# still ends with 0.
verify_unit() {
  local root=$1 out
  need systemd-analyze
  local units=$root/lib/systemd/system
  [[ -f $units/xb_prometheus@.service ]] || fail "no unit in $units"
  [[ -x $root/usr/bin/xb_prometheus ]] || fail "no exporter in $root/usr/bin"
  cp -n /lib/systemd/system/*.target "$units/"
  out=$(systemd-analyze verify --root="$root" --man=no xb_prometheus@QM1.service 2>&1) ||
    fail "systemd-analyze verify failed: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
  # An exposure level of 2.0 or less: "OK" in systemd's own terms.
  systemd-analyze security --offline=yes --root="$root" --threshold=20 \
    xb_prometheus@QM1.service >"$tmp/security" 2>&1 ||
    fail "the unit's exposure is above 2.0: $(tail -n 1 "$tmp/security")"
  tail -n 1 "$tmp/security"
}

check_unit() {
  local binary=$1 root=$tmp/root unit=$deploy/systemd/xb_prometheus@.service
  # It never gives up restarting, and the exporter starts before its queue
  # manager if need be.
  grep -qx 'StartLimitIntervalSec=0' "$unit" || fail "the unit gives up restarting"
  grep -qx 'Restart=on-failure' "$unit" || fail "the unit does not restart a failed exporter"
  grep -qx 'Environment=ZARVO_PROMETHEUS_STARTBEFOREQUEUEMANAGER=true' "$unit" ||
    fail "the unit does not start the exporter before its queue manager"
  mkdir -p "$root/usr/bin" "$root/lib/systemd/system"
  cp "$binary" "$root/usr/bin/xb_prometheus"
  cp "$unit" "$root/lib/systemd/system/"
  verify_unit "$root"
}

# The exporter loads the example configuration, completes it and validates it
# (its loop then starts, and the connection fails: no queue manager of this
# name runs; the example's startBeforeQueueManager is turned off here, so
# that the exporter ends instead of trying again). The example environment
# file sets only variables the exporter knows.
check_example_config() {
  local binary=$1 status=0 out
  grep -qE '^  startBeforeQueueManager: true$' "$deploy/config/xb_prometheus.yaml" ||
    fail "the example configuration does not start before the queue manager"
  out=$(XBM_RUNTIME_DIR=$tmp "$binary" -f "$deploy/config/xb_prometheus.yaml" \
          -zarvo.queueManager=XBCHECK.NONE -zarvo.startBeforeQueueManager=false \
          -log.level=debug </dev/null 2>&1) || status=$?
  [[ $status -eq 10 ]] || fail "the exporter ended with status $status, not 10: $out"
  grep -q 'In main loop: qMgrConnected=false' <<<"$out" ||
    fail "the exporter did not accept the example configuration: $out"
  grep -q 'VerifyConfig Config:.*MonitoredQueues:\*,!SYSTEM\.\*' <<<"$out" ||
    fail "the queue patterns of the example were not read: $out"

  local known
  known=$("$binary" -h 2>&1 </dev/null | sed -n '/^Valid environment variables/,$p' | tr -s ' ' '\n')
  local n=0 name
  while IFS= read -r name; do
    grep -qxF "$name" <<<"$known" || fail "xb_prometheus.env sets $name, which the exporter does not read"
    n=$((n + 1))
  done < <(sed -n 's/^#\?\(ZARVO_[A-Z0-9_]*\)=.*/\1/p' "$deploy/config/xb_prometheus.env")
  [[ $n -gt 0 ]] || fail "xb_prometheus.env names no variable"
  echo "example configuration accepted; $n variables of the environment file known"
}

# The page renders without a warning of man, and shows every flag and every
# environment variable of the usage text.
check_manpage() {
  local page=$1 binary=$2 warnings usage text
  need man
  [[ -s $page ]] || fail "no manual page at $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$tmp/page.txt")
  [[ -z $warnings ]] || fail "man warns about $page: $warnings"
  text=$(cat "$tmp/page.txt")
  usage=$("$binary" -h 2>&1 </dev/null) || fail "$binary -h failed: $usage"
  local flags=0 name
  while IFS= read -r name; do
    grep -qE -- "^ +-$name( |$)" <<<"$text" || fail "the manual page lacks the flag -$name"
    flags=$((flags + 1))
  done < <(sed -n 's/^  -\([^ ]*\).*/\1/p' <<<"$usage" | grep -v '^removed\.')
  for name in $(sed -n '/^Valid environment variables/,$p' <<<"$usage" | tail -n +2); do
    grep -qw -- "$name" <<<"$text" || fail "the manual page lacks $name"
  done
  [[ $flags -gt 0 ]] || fail "no flags in the usage text of $binary"
  echo "manual page: $flags flags, no warnings"
}

# The paths that README.md says the package installs, from its list between
# the two marker comments.
readme_paths() {
  sed -n '/<!-- package-files -->/,/<!-- \/package-files -->/p' "$top/README.md" |
    sed -n 's/^| `\([^`]*\)`.*/\1/p'
}

check_package() {
  local build=$1 deb
  need dpkg-deb
  need lintian
  local start=$SECONDS
  deb=$(XB_JOBS=${XB_JOBS:-2} "$top/scripts/package.sh" "$build" | tail -n 1)
  echo "package built in $((SECONDS - start)) s: $deb"

  # Errors and warnings of lintian fail the check; its notes are shown.
  lintian --fail-on error,warning --display-info "$deb" ||
    fail "lintian reports errors or warnings"

  dpkg-deb -I "$deb" >"$tmp/info"
  local field
  for field in "Package: xb-prometheus" "Architecture: amd64" "Section: net"; do
    grep -q "^ $field\$" "$tmp/info" || fail "the control data lacks \"$field\""
  done
  grep -q "^ Depends: adduser, .*libyaml-cpp" "$tmp/info" ||
    fail "the dependencies are not adduser and the libraries: $(grep Depends "$tmp/info")"
  local version
  version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$top/CMakeLists.txt")
  grep -q "^ Version: $version-1\$" "$tmp/info" ||
    fail "the package's version is not the project's $version: $(grep Version "$tmp/info")"
  local script
  for script in postinst prerm postrm; do
    grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " "$tmp/info" ||
      fail "the package has no executable $script"
  done

  # Each file where README.md says, with the owner and mode it needs.
  dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's| \./| /|; s|/$||' >"$tmp/contents"
  local path n=0
  while IFS= read -r path; do
    grep -q " $path\$" "$tmp/contents" || fail "README.md names $path, which the package lacks"
    n=$((n + 1))
  done < <(readme_paths)
  [[ $n -gt 0 ]] || fail "README.md lists no installed files"
  grep -qx -- "-rwxr-xr-x root/root /usr/bin/xb_prometheus" "$tmp/contents" ||
    fail "the exporter is not root's and executable: $(grep xb_prometheus\$ "$tmp/contents")"
  if grep -v '^d' "$tmp/contents" | grep -v ' root/root ' | grep -q .; then
    fail "files not owned by root: $(grep -v '^d' "$tmp/contents" | grep -v ' root/root ')"
  fi

  # Unpacked: the exporter runs and its unit verifies as installed. The
  # client library is not in the package: a queue manager's installation
  # brings it, here the build's.
  dpkg-deb -x "$deb" "$tmp/root"
  LD_LIBRARY_PATH=$build/xbm/client "$tmp/root/usr/bin/xb_prometheus" -h >/dev/null 2>&1 </dev/null ||
    fail "the packaged exporter does not run"
  verify_unit "$tmp/root"
  echo "package: the $n paths of README.md present; lintian, dpkg-deb and systemd-analyze content"
}

case ${1:-} in
  rules) check_rules ;;
  prometheus-config) check_prometheus_config ;;
  unit) check_unit "$2" ;;
  example-config) check_example_config "$2" ;;
  manpage) check_manpage "$2" "$3" ;;
  package) check_package "$2" ;;
  *) sed -n '2,10s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
