#!/usr/bin/env bash
# Builds the real-time test with clang's RealtimeSanitizer and runs it: any allocation, lock or
# sleep inside a process call aborts the test with the sanitizer's report.
#   realtime-check.sh [BUILD]   build folder (default: build-rtsan)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
build="${1:-build-rtsan}"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
  -DOSTREL_RTSAN=ON -DOSTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2 --target test_realtime Ostrel3 ostrel_bundle
OSTREL_PLUGIN="$build/vst/Ostrel3.so" "$build/tests/test_realtime"
