#!/usr/bin/env bash
# Starts the built application as a user does, on a virtual display of its own with a window
# manager: the window titled "Dravel" opens at 1000 x 512, centred, and can be resized; a
# screenshot is saved; a second copy opens its own window, centred too although the first one is
# on screen; alt+F4 closes each copy, which exits 0 and leaves its properties file in a private
# HOME.
# Usage: launch_app.sh <path to the Dravel binary> <screenshot.png>
set -euo pipefail

app=$1
shot=$2

# The screen and the main view's size.
# shellcheck source=../app/layout.sh
source "$(dirname "$0")/../app/layout.sh"

# A display of its own keeps the window manager and the keyboard away from other tests.
if [ "${3:-}" != --on-display ]; then
  exec bash "$(dirname "$0")/../../scripts/on-display.sh" -screen 0 "${screen_width}x${screen_height}x24" -- \
    bash "$0" "$app" "$shot" --on-display
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

export HOME=$work/home
mkdir -p "$HOME"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# xprop succeeds whether or not the property is there: wait for the window it names.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "openbox did not start"

windows() { xdotool search --onlyvisible --name '^Dravel$' 2>/dev/null || true; }

# Waits until the given number of main windows is on screen.
wait_for_windows() {
  for _ in $(seq 100); do
    [ "$(windows | wc -l)" -eq "$1" ] && return 0
    sleep 0.2
  done
  fail "expected $1 window(s) titled Dravel, found $(windows | wc -l)"
}

# Checks that a window shows the main view's size of content and that, with the frame the window
# manager gives it, it is centred across, and down to within the height of the title bar.
expect_opened_centred() {
  local wid=$1 x y w h l r t b extents
  eval "$(xwininfo -id "$wid" | awk -F: '
    /Absolute upper-left X/ { print "x=" $2 + 0 } /Absolute upper-left Y/ { print "y=" $2 + 0 }
    /Width/ { print "w=" $2 + 0 } /Height/ { print "h=" $2 + 0 }')"
  extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS)
  [[ $extents == *=* ]] || fail "window $wid has no frame from the window manager"
  read -r l r t b <<<"$(sed 's/.*= //; s/,//g' <<<"$extents")"
  local fx=$((x - l)) fy=$((y - t)) fw=$((w + l + r)) fh=$((h + t + b))
  local left=$fx right=$((screen_width - fx - fw)) top=$fy bottom=$((screen_height - fy - fh))
  echo "window $wid: frame ${fw}x${fh} at ${fx},${fy}"
  [ "$w" -eq "$view_width" ] && [ "$h" -eq "$view_height" ] ||
    fail "window content is ${w}x${h}, expected ${view_width}x${view_height}"
  [ $((left - right)) -ge -4 ] && [ $((left - right)) -le 4 ] || fail "not centred across: ${left} px left, ${right} px right"
  [ $((top - bottom)) -ge -40 ] && [ $((top - bottom)) -le 40 ] || fail "not centred down: ${top} px above, ${bottom} px below"
}

# Closes a copy's window with alt+F4 and expects it to exit 0 within five seconds.
close_and_expect_exit() {
  local pid=$1 wid
  wid=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Dravel$' | head -n 1)
  [ -n "$wid" ] || fail "no window for process $pid"
  xdotool windowactivate --sync "$wid"
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs 5 s after alt+F4"
  local rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "process $pid exited with $rc"
}

"$app" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for_windows 1
wid=$(windows | head -n 1)

# A window can still be moved for a moment after it shows: judge where it settles.
sleep 1
import -window root "$shot"
expect_opened_centred "$wid"

xdotool windowsize "$wid" 800 400
for _ in $(seq 25); do
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$WIDTH" -eq 800 ] && [ "$HEIGHT" -eq 400 ] && break
  sleep 0.2
done
[ "$WIDTH" -eq 800 ] && [ "$HEIGHT" -eq 400 ] || fail "resized to ${WIDTH}x${HEIGHT}, expected 800x400"

"$app" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
wait_for_windows 2
sleep 1
expect_opened_centred "$(xdotool search --all --onlyvisible --pid "$second" --name '^Dravel$' | head -n 1)"

close_and_expect_exit "$second"
kill -0 "$first" 2>/dev/null || fail "closing the second copy ended the first"
[ "$(windows | wc -l)" -eq 1 ] || fail "the first copy's window is gone"

close_and_expect_exit "$first"

props=$HOME/.config/Velmoran/Dravel/DravelProperties.xml
[ -f "$props" ] || fail "no $props after quitting"
grep -q '<VALUE name="open" val="' "$props" || fail "no \"open\" folder in $props"
grep -q '<VALUE name="save" val=""/>' "$props" || fail "no empty \"save\" folder in $props"

echo "PASS: screenshot in $shot"
