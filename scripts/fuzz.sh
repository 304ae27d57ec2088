#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one of them. Not part of CI.
#
#   scripts/fuzz.sh list                      the targets
#   scripts/fuzz.sh TARGET [seconds] [libFuzzer flags...]
#
# Runs for 600 seconds by default. The corpus of TARGET grows in
# build-fuzz/corpus/TARGET, seeded by TARGET_seeds where the target has one;
# findings are written to build-fuzz/findings/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
XB_DEPS_EXTRA="clang libclang-rt-14-dev" scripts/install-deps.sh

out=${XB_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${XB_JOBS:-$(nproc)}
target=${1:-list}
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DXB_FUZZ=ON -DXB_TESTS=OFF >/dev/null

if [[ $target == list ]]; then
  cmake --build "$out" -j "$jobs" >/dev/null
  find "$out" -type f -executable -name '*_fuzz' -printf '%f\n' | sort
  exit 0
fi
[[ $target == *_fuzz ]] || { echo "fuzz: $target is not a fuzz target (see: $0 list)" >&2; exit 2; }
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

cmake --build "$out" -j "$jobs" --target "$target" >/dev/null
bin=$(find "$out" -type f -executable -name "$target" | head -n 1)
corpus=$out/corpus/$target
findings=$out/findings/$target
mkdir -p "$corpus" "$findings"
if cmake --build "$out" -j "$jobs" --target "${target}_seeds" >/dev/null 2>&1; then
  "$(find "$out" -type f -executable -name "${target}_seeds" | head -n 1)" "$corpus"
fi

# Diagnostics that a target prints for hostile input go to closed streams
# (-close_fd_mask=3); libFuzzer's own report still reaches standard error.
exec "$bin" -max_total_time="$seconds" -max_len=8192 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus"
