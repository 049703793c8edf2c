#!/usr/bin/env bash
# The long reliability runs that stay out of CI's time: 200 load/unload cycles of the plug-in
# with the memory they keep, and the hostile-host tests repeated. Builds first (like
# tools/run-tests.sh) and prints each figure.
#   OSTREL_BUILD_DIR   build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
build="${OSTREL_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j2 --target test_shell Ostrel3 ostrel_bundle
export OSTREL_PLUGIN="$PWD/$build/vst/Ostrel3.so"
echo "== 200 load/unload cycles"
OSTREL_VERBOSE=1 OSTREL_UNLOAD_CYCLES=200 "$build/tests/test_shell" --gtest_filter='UnloadTest.*'
echo "== hostile host and hostile input, 20 times"
"$build/tests/test_shell" --gtest_filter='HostileHost*:HostileInput*' --gtest_repeat=20 \
  --gtest_brief=1
