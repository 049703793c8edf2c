#!/usr/bin/env bash
# Builds the multi-threaded tests with ThreadSanitizer and runs them: the audio thread processing
# while another thread restores chunks, moves parameters and sends MIDI (with the plug-in's own
# control and display threads running), a storm of chunk restores, MIDI program changes,
# parameter changes, suspend/resume and sample-rate changes from three threads during
# processing, process calls that meet a busy engine, instances made and destroyed on two threads
# at once, the threaded engine, the display (image reads, events and menu choices on a GUI
# thread while the control thread refreshes and batches run), and the spin locks. Any data race report fails the run.
#   tsan-check.sh [BUILD]   build folder (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
build="${1:-build-tsan}"
cmake -S . -B "$build" -G Ninja -DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF
cmake --build "$build" -j2 --target test_shell test_runtime test_base test_display Ostrel3 ostrel_bundle
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export OSTREL_PLUGIN="$build/vst/Ostrel3.so"
"$build/tests/test_shell" \
  --gtest_filter='DisplayExchangeTest.EditorRequestsMeetPublishingFromAnotherThread:BundleTest.ChunksParametersAndMidiWhileTheAudioRuns:LoadedPluginTest.InstancesOnTwoThreadsComeAndGo:ThreadStormTest.*:AudioNeverWaitsTest.ABusyEngine*:AudioNeverWaitsTest.TheStoppedPath*:AudioNeverWaitsTest.AChunkRequest*'
"$build/tests/test_runtime" \
  --gtest_filter='EngineThreadTest.*:AudioPathTest.ThreadedEngineAddsOneBlockOfDelayAndNothingElse'
"$build/tests/test_base" --gtest_filter='SpinTest.*:EvntTest.*:TthrTest.*'
"$build/tests/test_display" --gtest_filter='DisplayThreadsTest.*:DsifTest.*'
echo "tsan-check: no race reported"
