#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev libssl-dev zlib1g-dev libyaml-cpp-dev
  # gzip bodies: libdeflate compresses a text held whole, zlib one made in
  # pieces.
  libdeflate-dev
  # The system's crypt library, which checks the bcrypt hashes of basic
  # authentication.
  libcrypt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # The metrics module's tests and benchmarks: promtool, Python's client
  # library and prometheus-cpp as the render's yardsticks.
  python3-prometheus-client prometheus-cpp-dev
  # The checks of the deployment pieces (deploy/): Prometheus and promtool,
  # systemd-analyze, the Debian package tools and lintian, and Python's YAML
  # reader for the scripts that read dashboards and rules.
  prometheus systemd dpkg-dev file lintian python3 python3-yaml
  # The format check of the test command, its clang-tidy run, and its clang
  # build that checks the lock discipline (-Wthread-safety).
  clang-format clang-tidy clang-14
  # The HTTP endpoint's tests: the openssl command makes their certificate
  # and tries protocol versions (Prometheus, above, scrapes the endpoint).
  openssl
  # The main job waits until the exporter serves its metrics.
  curl
)
# Optional extras, by request: XB_DEPS_EXTRA="clang libclang-rt-14-dev" for
# the fuzz targets, XB_DEPS_EXTRA=chromium for the pictures of README.md
# (scripts/screenshot.sh), XB_DEPS_EXTRA=gnuplot for the curves of
# scripts/soak.sh. Neither the build nor the tests need them.
if [[ -n "${XB_DEPS_EXTRA:-}" ]]; then
  read -r -a extra <<<"$XB_DEPS_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

# Packages that ship a service (prometheus) must not start it here: the tests
# start what they need by hand, on loopback.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
  created_policy=1
fi
cleanup() { if [[ $created_policy -eq 1 ]]; then $sudo rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
  $sudo apt-get update </dev/null
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
