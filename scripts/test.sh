#!/usr/bin/env bash
# Checks the format of every source, checks the lock discipline of the
# exporter application with clang's thread-safety analysis, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then builds the concurrent tests (CTest label "concurrent", see
# cmake/ConcurrentTests.cmake) with ThreadSanitizer and runs them again.
# Set-up included: this is the only command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

jobs=${XB_JOBS:-$(nproc)}

# clang-tidy over the C and C++ files of this change in every directory of
# the project's own code (.clang-tidy says which checks), with the compile
# database of the build below when there is one.
scripts/check-tidy.sh -j "$jobs" -p "${XB_TEST_BUILD_DIR:-build/asan}"

# The lock discipline (cmd/xb_prometheus/thread_annotations.h): the exporter
# application and what it pulls in, built with clang and -Wthread-safety
# -Werror (cmake/Warnings.cmake); unoptimised, no sanitizer, no tests.
tsa=${XB_TSA_BUILD_DIR:-build/tsa}
cmake -S . -B "$tsa" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O0" -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
  -DXB_WERROR=ON -DXB_TESTS=OFF
cmake --build "$tsa" -j "$jobs" --target xb_prometheus_app xb_prometheus

# Line tables only (-g1): enough for the sanitizers' stack traces, and the
# heaviest sources (the HTTP server) compile in two thirds of the time.
build=${XB_TEST_BUILD_DIR:-build/asan}

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DXB_SANITIZE=ON -DXB_WERROR=ON -DXB_TESTS=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --timeout 600 </dev/null

# The concurrent tests once more, with ThreadSanitizer; only what they need
# is built.
tsan=${XB_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DXB_SANITIZE=thread -DXB_WERROR=ON -DXB_TESTS=ON
cmake --build "$tsan" -j "$jobs" --target concurrent_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$tsan" -L concurrent --output-on-failure --no-tests=error -j "$jobs" \
  --timeout 600 </dev/null
