#!/usr/bin/env bash
# Builds the Debian package of the exporter from a release build of its own
# (only the exporter and the package's files are compiled), with Debian's
# build flags, and prints the path of the package. Each step is named on
# standard error as it starts; the path is the last line of standard output.
#
#   scripts/package.sh [BUILD_DIR]     default build/package
#   XB_JOBS=N                          parallel compile jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
echo "package: checking the Debian packages that the build needs" >&2
scripts/install-deps.sh

build=$(realpath -m "${1:-build/package}")
jobs=${XB_JOBS:-$(nproc)}

# Hardening and optimisation as Debian builds its own packages.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

# Each step is named as it starts; its output goes to the build's log, shown
# when the step fails.
mkdir -p "$build"
log=$build/package.log
: >"$log"
started=$SECONDS
step() {
  local what=$1
  shift
  echo "package: $what (+$((SECONDS - started))s)" >&2
  "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "package: $what failed; log: $log" >&2; exit 1; }
}

step "configuring a release build in $build" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXB_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS_RELEASE="$cflags -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$cxxflags -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
step "compiling the exporter and the package's files with $jobs jobs (a minute or more)" \
  cmake --build "$build" -j "$jobs" --target xb_prometheus xb_package_files
rm -f "$build"/*.deb
(cd "$build" && step "making the package with cpack" cpack -G DEB)
echo "package: done (+$((SECONDS - started))s)" >&2
ls "$build"/*.deb
