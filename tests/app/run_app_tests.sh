#!/usr/bin/env bash
# Runs the application as a user does and checks what comes out: its own virtual display with a
# window manager, a JACK server on the dummy backend at 48,000 Hz, and the application with a
# private HOME whose ALSA configuration records everything it plays (the tap) on the way to
# JACK. Keys, clicks and typing into its dialogs drive it; the tap and the files it writes are
# measured. Everything started here is stopped on success and on failure, the application before
# the JACK server.
# Usage: run_app_tests.sh <Dravel binary> <output folder> <scenario>...
# Scenarios: the scenario_<name> functions of scenarios*.sh. Screenshots and logs go to the output folder;
# APP_TESTS_TRACE=1 traces each scenario's commands.
set -euo pipefail

app=$(realpath "$1")
out=$(realpath -m "$2")
shift 2

here=$(cd "$(dirname "$0")" && pwd)

# A display of its own keeps the window manager, the keyboard and the mouse away from other tests.
if [ "${1:-}" != --on-display ]; then
  # shellcheck source=layout.sh
  source "$here/layout.sh"
  exec bash "$here/../../scripts/on-display.sh" -screen 0 "${screen_width}x${screen_height}x24" -- \
    bash "$0" "$app" "$out" --on-display "$@"
fi
shift

# shellcheck source=harness.sh
source "$here/harness.sh"
# Scenarios live in scenarios*.sh, grouped by what they exercise; each file needs only harness.sh.
for scenarios in "$here"/scenarios*.sh; do
  # shellcheck disable=SC1090
  source "$scenarios"
done

# Only JUCE's own file dialog can be driven here.
for helper in zenity kdialog; do
  if command -v "$helper" >/dev/null; then
    echo "FAIL: $helper is installed: the application would use it instead of its own file dialog" >&2
    exit 1
  fi
done

rm -rf "$out"
mkdir -p "$out"
work=$out
openbox_pid=
jack_pid=
app_pid=

cleanup() {
  kill_app
  stop_pid "$jack_pid" 10 || echo "the JACK server had to be killed" >&2
  stop_pid "$openbox_pid" 5 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_openbox
start_jack

passed=0
failed=0
for name in "$@"; do
  declare -F "scenario_$name" >/dev/null || { echo "unknown scenario $name" >&2; exit 2; }
  echo "=== $name"
  started=$(date +%s)
  set +e
  (
    set -e
    work=$out/$name
    mkdir -p "$work"
    trap kill_app EXIT
    [ -z "${APP_TESTS_TRACE:-}" ] || set -x
    "scenario_$name"
  )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    echo "PASS $name ($(($(date +%s) - started)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $name ($(($(date +%s) - started)) s; logs in $out/$name)"
    failed=$((failed + 1))
  fi
  kill -0 "$jack_pid" 2>/dev/null || fail "the JACK server died during $name"
done

# Large material is not kept.
find "$work" -name '*.wav' -size +10M -delete

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
