#!/usr/bin/env bash
# Builds the PCF decoder's libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it. Not part of CI.
#
#   scripts/fuzz-pcf.sh [seconds] [libFuzzer flags...]
#
# Runs for 600 seconds by default. The corpus grows in build-fuzz/corpus,
# seeded with sample messages; findings are written to build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
XB_DEPS_EXTRA="clang libclang-rt-14-dev" scripts/install-deps.sh

seconds=${1:-600}
shift || true
cxx=${CXX_FUZZ:-clang++}
out=build-fuzz
corpus=$out/corpus
mkdir -p "$corpus"

common=(-std=c++20 -g -O1 -I. -Ixbm/include -Wall -Wextra)
"$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  zarvo/fuzz/xbiPCF_fuzz.cpp zarvo/xbiPCF.cpp -o "$out/xbiPCF_fuzz"
"$cxx" "${common[@]}" zarvo/fuzz/xbiPCF_seeds.cpp zarvo/xbiPCF.cpp -o "$out/xbiPCF_seeds"
"$out/xbiPCF_seeds" "$corpus"

# The decoder reports unknown structure types on standard output and their
# call stack on standard error; close both in the target (-close_fd_mask=3).
cd "$out"
exec ./xbiPCF_fuzz -max_total_time="$seconds" -max_len=8192 -close_fd_mask=3 \
  -print_final_stats=1 "$@" corpus
