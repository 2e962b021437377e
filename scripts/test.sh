#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal build under a
# virtual X server (GUI tests need one), then the engine, player and main view tests again under
# ASan + UBSan with the load fuzzer's short form, then the player's and the main view's two-thread
# stress tests under ThreadSanitizer. The two sanitizer builds compile at the lowest priority
# while the normal build's tests run, most of which wait on the real time of the application tests.
# Run as root on Debian 12. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# The GUI tests share one virtual X server, kept from resetting when its last client leaves so that
# the window manager's atoms the test processes intern for JUCE stay, in whatever order the
# processes start and end.
xvfb=(bash scripts/on-display.sh -screen 0 1280x800x24 -noreset --)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"

# JUCE and the project's own JUCE code are built with ASan + UBSan too. -O1 keeps the project's
# code quick to build and run; -g1 still gives reports file and line. The player's and the main
# view's allocation counts and stress tests are left to the other two builds: they are not built
# here, and CTest's stand-ins for the tests of a binary not built (named *_NOT_BUILT) are skipped.
sanitize_flags="-O1 -g1 -DNDEBUG"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitize_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitize_flags" \
  -DDRAVEL_SANITIZE=ON -DDRAVEL_WITH_JUCE=ON -DDRAVEL_BENCH=OFF
# Everything the stress tests link (JUCE, engine, player, main view) is built with
# ThreadSanitizer; only the player's and the main view's two-thread stress tests are built and
# run there.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRAVEL_TSAN=ON -DDRAVEL_BENCH=OFF

setsid nice -n 19 bash -c "cmake --build build-sanitize --parallel $jobs \
    --target engine_tests engine_alloc_tests player_tests mainview_tests load_fuzz &&
  cmake --build build-tsan --parallel $jobs --target player_stress_tests mainview_stress_tests" \
  >build/sanitizer-builds.log 2>&1 &
sanitizer_builds=$!
trap 'kill -- "-$sanitizer_builds" 2>/dev/null || true' EXIT

"${xvfb[@]}" ctest --test-dir build --output-on-failure --parallel "$jobs"

if ! wait "$sanitizer_builds"; then
  cat build/sanitizer-builds.log
  echo "the sanitizer builds failed" >&2
  exit 1
fi
trap - EXIT

UBSAN_OPTIONS=print_stacktrace=1 "${xvfb[@]}" ctest --test-dir build-sanitize --output-on-failure \
  --parallel "$jobs" -L 'engine|player|mainview|fuzz' -E '_NOT_BUILT$'
"${xvfb[@]}" ctest --test-dir build-tsan --output-on-failure -R '^(PlayerStress|MainViewStress)\.'
