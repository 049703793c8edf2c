#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in with its bundled data folder and the
# renderer, and runs the main job: the bundled demo program rendered on a generated test signal
# through the VST 2.4 interface, written to build/ostrel-render.wav. Options are passed on to
# ostrel-render (see ostrel-render --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j2 --target Ostrel3 ostrel_bundle ostrel-render ostrel-host
./build/tools/ostrel-render --output build/ostrel-render.wav "$@"
