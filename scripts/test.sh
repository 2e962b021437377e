#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal build under a
# virtual X server (GUI tests need one), then the engine tests again under ASan + UBSan, then the
# player's two-thread stress test under ThreadSanitizer.
# Run as root on Debian 12. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  ctest --test-dir build --output-on-failure --parallel "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRAVEL_SANITIZE=ON -DDRAVEL_WITH_JUCE=OFF -DDRAVEL_BENCH=OFF
cmake --build build-sanitize --parallel "$jobs"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" -L engine

# Everything the stress tests link (JUCE, engine, player, main view) is built with
# ThreadSanitizer; only the player's and the main view's two-thread stress tests are built and
# run here, the main view's under a virtual X server.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRAVEL_TSAN=ON -DDRAVEL_BENCH=OFF
cmake --build build-tsan --parallel "$jobs" --target player_stress_tests mainview_stress_tests
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  ctest --test-dir build-tsan --output-on-failure -R '^(PlayerStress|MainViewStress)\.'
