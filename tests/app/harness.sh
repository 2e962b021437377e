# Helpers for driving the real application on a virtual display through a real-time device chain
# (ALSA, a file tap, JACK's dummy backend). Sourced by run_app_tests.sh before the scenarios: every
# helper that more than one scenarios*.sh file uses is here, so those files do not depend on one
# another. Every helper waits on a condition with a timeout, and `fail` ends the scenario.

rate=48000
python=/usr/bin/python3 # Debian's, which has numpy
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=layout.sh
source "$here/layout.sh"

# Ends the scenario, leaving a screenshot of the display beside its logs.
fail() {
  echo "FAIL: $*" >&2
  import -window root "$work/failure.png" 2>/dev/null || true
  exit 1
}

note() {
  echo "  $*"
}

wavtool() {
  "$python" "$here/wavtool.py" "$@"
}

# Writes a tone (wavtool tone arguments) into the scenario's folder, once.
tone() {
  [ -f "$work/$1" ] || wavtool tone "$work/$1" "${@:2}"
}

# Seconds since the epoch with nanoseconds.
now() {
  date +%s.%N
}

# Seconds from `t0` (a `now`) until now, to the hundredth.
since() {
  awk -v t0="$1" -v t1="$(now)" 'BEGIN { printf "%.2f", t1 - t0 }'
}

# Runs "$@" every 0.1 s until it succeeds or `timeout` seconds have passed; returns its status.
wait_until() {
  local timeout=$1 deadline
  shift
  deadline=$(($(date +%s%N) + ${timeout%.*} * 1000000000))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# --- the window manager and the JACK server --------------------------------------------------

# On a loaded machine openbox has been seen to fail to open a display that other clients then
# open: it gets three tries.
start_openbox() {
  local attempt
  openbox_log=$work/openbox.log
  for attempt in 1 2 3; do
    openbox >>"$openbox_log" 2>&1 &
    openbox_pid=$!
    # xprop succeeds whether or not the property is there: wait for the window it names.
    wait_until 10 eval 'kill -0 $openbox_pid 2>/dev/null &&
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' && return 0
    stop_pid "$openbox_pid" 5 || true
    echo "openbox, try $attempt: $(tail -n 1 "$openbox_log")" >&2
  done
  fail "openbox did not start: $(cat "$openbox_log")"
}

# Title bars, activation and alt+F4 all need the window manager.
check_openbox() {
  kill -0 "$openbox_pid" 2>/dev/null || fail "openbox is no longer running: $(tail -n 3 "$openbox_log")"
}

# JACK keeps 8 server slots and reclaims a dead server's slot only for a server of the same
# name, so the servers take their names from this fixed set: the first one not running is used
# (another run of these tests may hold one). No client may start a server of its own.
jack_names=(dravel-app-1 dravel-app-2 dravel-app-3 dravel-app-4)
export JACK_NO_START_SERVER=1

start_jack() {
  local name
  for name in "${jack_names[@]}"; do
    [ "$(JACK_DEFAULT_SERVER=$name jack_wait -c 2>/dev/null)" = "not running" ] || continue
    jackd --no-realtime -n "$name" -d dummy -r "$rate" -p 512 >"$work/jack-$name.log" 2>&1 &
    jack_pid=$!
    # A server that lost the name to another one started meanwhile exits at once.
    if JACK_DEFAULT_SERVER=$name jack_wait -w -t 10 >/dev/null 2>&1 && sleep 0.5 &&
      kill -0 "$jack_pid" 2>/dev/null; then
      export JACK_DEFAULT_SERVER=$name
      return 0
    fi
    stop_pid "$jack_pid" 5
    jack_pid=
  done
  fail "no JACK server could start under any of the names ${jack_names[*]}"
}

# Sends SIGTERM (or the given signal) and waits up to `seconds` for the process to end, then
# kills it. Returns 1 when it had to be killed. The process's own exit status does not count.
stop_pid() {
  local pid=$1 seconds=$2 signal=${3:-TERM}
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -"$signal" "$pid" 2>/dev/null || true
  if wait_until "$seconds" eval "! kill -0 $pid 2>/dev/null"; then
    wait "$pid" 2>/dev/null || true
    return 0
  fi
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

# --- the application -------------------------------------------------------------------------

# A private HOME whose ALSA configuration records what the application plays into `tap` and
# passes it on to JACK. With "notap" the sound goes to JACK unrecorded (the tap is written by the
# application's own process, so it counts against a file size limit set on it); with "nodevice"
# the HOME has no ALSA configuration at all.
make_home() {
  home=$work/home-$1
  tap=$work/tap-$1.wav
  rm -rf "$home"
  mkdir -p "$home"
  local first=tap
  case ${2:-} in
    nodevice) return 0 ;;
    notap) first=tofloat ;;
  esac
  cat >"$home/.asoundrc" <<EOF
pcm.!default { type linear  slave { pcm "$first"  format S16_LE } }
pcm.tap      { type file  slave.pcm "tofloat"  file "$tap"  format "wav" }
pcm.tofloat  { type lfloat  slave { pcm "jackout"  format FLOAT_LE } }
pcm.jackout  { type jack  playback_ports { 0 system:playback_1  1 system:playback_2 } }
EOF
}

# Starts the application in the current HOME (through `launcher` when given, e.g. under a file
# size limit) and waits for its main window: sets app_pid and main_window.
start_app() {
  local launcher=${1:-}
  check_openbox
  # A key left down by an earlier scenario's failure would turn clicks into window moves.
  xdotool keyup Alt_L Alt_R Control_L Control_R Shift_L Shift_R Super_L 2>/dev/null || true
  if [ -n "$launcher" ]; then
    HOME=$home bash -c "$launcher" -- "$app" >>"$work/app.log" 2>&1 &
  else
    HOME=$home "$app" >>"$work/app.log" 2>&1 &
  fi
  app_pid=$!
  main_window=$(wait_stable_window Dravel 30)
}

app_running() {
  kill -0 "$app_pid" 2>/dev/null
}

# Waits up to `seconds` for the application to exit; sets app_status. Returns 1 if it still runs.
wait_app_exit() {
  local seconds=$1
  wait_until "$seconds" eval "! app_running" || return 1
  app_status=0
  wait "$app_pid" || app_status=$?
  app_pid=
}

# Presses alt+F4 in the active window as a hand does: the window manager closes the window on F4,
# and alt is let go later, once the focus has moved to the next window. (xdotool's own alt+F4
# lets go of alt at once, before the focus has moved, so no JUCE window sees the release and JUCE
# then takes every key as alt+key.)
alt_f4() {
  xdotool keydown --clearmodifiers alt keydown F4 sleep 0.15 keyup F4 sleep 0.1 keyup alt
}

# Quits through the main window's close button (alt+F4 through openbox) and expects exit 0.
quit_app() {
  activate "$main_window"
  alt_f4
  wait_app_exit 10 || fail "the application still runs 10 s after alt+F4"
  [ "$app_status" -eq 0 ] || fail "the application exited with status $app_status"
}

# Writes the stacks of all the application's threads to `file`, where gdb is installed: the
# evidence of a hang, taken before the process is killed.
dump_stacks() {
  command -v gdb >/dev/null || return 0
  timeout 60 gdb -p "$app_pid" -batch -ex 'thread apply all bt 25' >"$1" 2>&1 || true
  note "stacks of the hung application: $1"
}

# Stops whatever of the application still runs (used on failure).
kill_app() {
  [ -n "${app_pid:-}" ] || return 0
  stop_pid "$app_pid" 5 INT || note "the application had to be killed"
  app_pid=
}

# The files in which the application keeps its device settings and its properties (the dialogs'
# folders), under the current HOME.
settings_file() {
  echo "$home/.config/Velmoran/Dravel/DravelSettings.xml"
}

properties_file() {
  echo "$home/.config/Velmoran/Dravel/DravelProperties.xml"
}

# Resident memory of the application in kB: now (VmRSS) or at its peak since the last
# reset_peak (VmHWM).
memory_kb() {
  awk -v field="$1:" '$1 == field {print $2}' "/proc/$app_pid/status"
}

reset_peak() {
  echo 5 >"/proc/$app_pid/clear_refs"
}

# --- windows, keys and the mouse -------------------------------------------------------------

visible() {
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# The visible windows of the application titled exactly `title`, one id a line.
windows_titled() {
  local pattern
  pattern="^$(printf '%s' "$1" | sed 's/[.[\*^$()+?{|]/\\&/g')\$"
  xdotool search --all --onlyvisible --pid "$app_pid" --name "$pattern" 2>/dev/null || true
}

# Waits for a visible window titled `title`; prints its id.
wait_window() {
  local title=$1 timeout=${2:-10} id=
  local deadline=$(($(date +%s%N) + timeout * 1000000000))
  while :; do
    id=$(windows_titled "$title" | head -n 1)
    [ -n "$id" ] && visible "$id" && break
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "no window titled \"$title\" within $timeout s"
    sleep 0.1
  done
  echo "$id"
}

# Waits for a window titled `title` that stays the only one of that title, in the same place
# and size, for 1.5 s; prints its id. JUCE shows a document window's first native window for up
# to about 0.7 s (measured under load) before it replaces it with the one that stays, and the
# window manager may move and size a new window after it is shown.
wait_stable_window() {
  local title=$1 timeout=${2:-10} id state seen= since_ns deadline
  deadline=$(($(date +%s%N) + timeout * 1000000000))
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    id=$(windows_titled "$title")
    state=
    if [ -n "$id" ] && visible "$id"; then
      geometry "$id"
      state="$id $wx $wy $ww $wh"
    fi
    if [ -z "$state" ] || [ "$state" != "$seen" ]; then
      seen=$state
      since_ns=$(date +%s%N)
    elif [ $(($(date +%s%N) - since_ns)) -ge 1500000000 ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  fail "no single steady window titled \"$title\" within $timeout s"
}

# Waits until no window titled `title` is visible.
wait_window_gone() {
  local title=$1 timeout=${2:-10}
  wait_until "$timeout" eval "[ -z \"\$(windows_titled '$title')\" ]" ||
    fail "the window titled \"$title\" is still there after $timeout s"
}

# Whether a window titled `title` is visible at some moment within the next `seconds` seconds.
window_seen_within() {
  local deadline=$(($(date +%s%N) + $2 * 1000000000))
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    [ -z "$(windows_titled "$1")" ] || return 0
    sleep 0.1
  done
  return 1
}

activate() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"
}

# Closes a window through the close button of its title bar.
close_window() {
  geometry "$1"
  xdotool mousemove $((wx + ww - close_button_offset[0])) $((wy - close_button_offset[1])) click 1
}

# Seconds each key is held: a shortcut fires when its key is released.
hold=0.1

# Presses keys in whichever window has the keyboard focus, key names as xdotool takes them
# ("space", "o", "p"), with "sleep SECONDS" between them where given; one xdotool run keeps those
# intervals exact, so from one release to the next is the sleep plus `hold`.
press_focused() {
  local args=()
  while [ $# -gt 0 ]; do
    if [ "$1" = sleep ]; then
      args+=(sleep "$2")
      shift 2
    else
      args+=(keydown --clearmodifiers --delay 0 "$1" sleep "$hold" keyup --clearmodifiers --delay 0 "$1")
      shift
    fi
  done
  xdotool "${args[@]}"
}

# Presses keys in the main window, as `press_focused` takes them.
press() {
  activate "$main_window"
  press_focused "$@"
}

# Waits until the main window has the keyboard focus without being asked for it.
wait_main_focused() {
  wait_until 10 eval '[ "$(xdotool getwindowfocus 2>/dev/null)" = "$main_window" ]' ||
    fail "the keyboard is with window $(xdotool getwindowfocus 2>/dev/null), not the main window, 10 s after $1"
}

# Client-area origin of a window: sets wx wy ww wh.
geometry() {
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "wx=" $4}
    /Absolute upper-left Y/ {print "wy=" $4} /Width:/ {print "ww=" $2} /Height:/ {print "wh=" $2}')"
}

# Clicks at content coordinates of a window (the main window by default).
click() {
  local x=$1 y=$2 window=${3:-$main_window}
  geometry "$window"
  xdotool mousemove $((wx + x)) $((wy + y)) click 1
}

# Types `value` into the text box of slider `name` (pitch, formant, speed or mix) and confirms it
# with Return.
enter_value() {
  # shellcheck disable=SC2086
  click ${value_box[$1]}
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 -- "$2"
  xdotool key Return
}

# Sets a slider (-24 to 24) by clicking its track where `value` lies (the sliders jump to the
# mouse).
set_slider() {
  click $((slider_track[0] + ($2 + 24) * (slider_track[1] - slider_track[0]) / 48)) "${slider_y[$1]}"
}

# The colour of a pixel of the main view's content as RRGGBB.
pixel() {
  import -window "$main_window" "$work/pixel.png" 2>/dev/null
  convert "$work/pixel.png" -format "%[hex:p{$1,$2}]" info: | cut -c 1-6
}

# A button's look: on (light blue), off (dark slate), amber (paused, or a stream waiting for
# play), red (stop, or a stream recording), green (play).
button_look() {
  local hex r g b
  # shellcheck disable=SC2086
  hex=$(pixel ${button_point[$1]})
  r=$((16#${hex:0:2})) g=$((16#${hex:2:2})) b=$((16#${hex:4:2}))
  if ((r > 0x70 && g > 0xb0 && b > 0xd0)); then echo on
  elif ((r > 0x90 && g > 0x60 && b < 0x40)); then echo amber
  elif ((r > 0x60 && g < 0x30 && b < 0x30)); then echo red
  elif ((g > 0x50 && r < 0x30 && b < 0x30)); then echo green
  else echo off
  fi
}

# Waits until a button has the given look.
wait_look() {
  local button=$1 look=$2
  wait_until "${3:-10}" eval "[ \"\$(button_look $button)\" = $look ]" ||
    fail "the $button button looks $(button_look "$button"), expected $look"
}

# Types a path into JUCE's own file dialog titled `title` and confirms it: the first Return
# moves the list to the file's folder, the second chooses the file.
choose_file() {
  local title=$1 path=$2 dialog
  dialog=$(wait_window "$title")
  activate "$dialog"
  geometry "$dialog"
  xdotool mousemove $((wx + ww / 2 + file_name_box_offset[0])) $((wy + wh - file_name_box_offset[1])) click 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$path"
  xdotool key Return
  sleep 0.3
  if [ -n "$(windows_titled "$title")" ]; then
    activate "$dialog"
    xdotool key Return
  fi
  wait_window_gone "$title"
}

# Closes JUCE's file dialog titled `title` with its Cancel button.
cancel_dialog() {
  local dialog
  dialog=$(wait_window "$1")
  geometry "$dialog"
  click $((ww - cancel_button_offset[0])) $((wh - cancel_button_offset[1])) "$dialog"
  wait_window_gone "$1"
}

# Opens a file through the O key and the dialog.
# On a loaded two-core machine an O has been seen to open nothing; the key is pressed once more
# then, and the log says so.
open_file() {
  press o
  if ! wait_until 5 eval '[ -n "$(windows_titled "Select an audio file...")" ]'; then
    note "no file dialog 5 s after O: O pressed again"
    press o
  fi
  choose_file "Select an audio file..." "$1"
}

# Opens a file that loads. The dialog's window goes before the file is read; the main view
# repaints where the dialog was only once the load is over (until then that pixel keeps the
# dialog's background), and "play" is enabled.
load() {
  open_file "$1"
  wait_until 30 eval '[ "$(pixel "${waveform_under_dialog[@]}")" != 263238 ]' || fail "$1 did not load within 30 s"
  wait_look play green 30
}

# Dismisses the box titled `title` with Return, waiting up to `timeout` seconds for it.
dismiss() {
  local box
  box=$(wait_window "$1" "${2:-10}")
  activate "$box"
  xdotool key Return
  wait_window_gone "$1"
}

# Saves the loaded sample's region through "save output" into `file`, behind the progress window.
save_to() {
  click "${save_button[@]}"
  choose_file "Select a file to SAVE to..." "$1"
}

# Saves through "save output" into `file` and waits for the progress window to come and go; no
# error box may follow. A save of two minutes takes a few tenths of a second, so the window is
# watched for from before the click, every 20 ms, rather than looked for once the dialog has gone.
save_and_wait() {
  local t0 seen=$work/saving-window watcher
  rm -f "$seen"
  (
    for _ in $(seq 1000); do
      windows_titled "Saving audio..." >"$seen.new"
      [ -s "$seen.new" ] && mv "$seen.new" "$seen" && exit 0
      sleep 0.02
    done
  ) &
  watcher=$!
  save_to "$1"
  if ! wait_until 10 eval '[ -s "$seen" ]'; then
    kill "$watcher" 2>/dev/null || true
    fail "no window titled \"Saving audio...\" within 10 s"
  fi
  wait "$watcher" || true
  t0=$(now)
  wait_window_gone "Saving audio..." 60
  note "\"Saving audio...\" appeared and closed $(since "$t0") s later"
  [ -z "$(windows_titled "Error saving file")" ] || fail "an error box after a good save"
}

# --- the settings window ---------------------------------------------------------------------

# Whether the settings window has its size and stands where it must (layout.sh).
settings_window_placed() {
  geometry "$1"
  [ "$ww" -eq "$settings_width" ] && [ "$wh" -eq "$settings_height" ] &&
    [ "$wx" -ge "${settings_x_range[0]}" ] && [ "$wx" -le "${settings_x_range[1]}" ] &&
    [ "$wy" -ge "${settings_y_range[0]}" ] && [ "$wy" -le "${settings_y_range[1]}" ]
}

# Opens the settings window with the A key: sets settings_window, placed and sized as it must be.
open_settings() {
  press a
  settings_window=$(wait_stable_window "Audio settings")
  settings_window_placed "$settings_window" || fail "the settings window opened ${ww}x${wh} at $wx,$wy"
}

# The application's visible windows other than the main and the settings window: an open list.
list_windows() {
  xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null |
    grep -vx -e "$main_window" -e "${settings_window:-none}" || true
}

# Waits until no list has been open for a whole second.
wait_no_list() {
  local timeout=$1 clear_since= now
  local deadline=$(($(date +%s%N) + timeout * 1000000000))
  while :; do
    now=$(date +%s%N)
    if [ -n "$(list_windows)" ]; then
      clear_since=
    elif [ -z "$clear_since" ]; then
      clear_since=$now
    elif [ $((now - clear_since)) -ge 1000000000 ]; then
      return 0
    fi
    [ "$now" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Opens the list of the settings window's box at content (x, y), moves through it with the
# given keys and takes the item with Return. Each step waits for what the next one needs: keys
# sent before the list shows go to the box itself, which moves its own selection and opens the
# list again on Return; and the list stays on screen, already chosen, until the device has
# restarted with the new setting.
choose_in_list() {
  local x=$1 y=$2
  shift 2
  wait_no_list 10 || fail "a list is open before the box at $x,$y is clicked"
  click "$x" "$y" "$settings_window"
  wait_until 10 eval '[ -n "$(list_windows)" ]' || fail "the list of the box at $x,$y did not open"
  xdotool key --delay 50 "$@" Return
  wait_no_list 20 || fail "the list of the box at $x,$y is still open, or opened again, after Return"
}

# Closes the settings window through its title bar and waits until it has gone.
close_settings() {
  close_window "$settings_window"
  if ! wait_until 10 eval "[ -z \"\$(windows_titled 'Audio settings')\" ]"; then
    dump_stacks "$work/settings-close-stacks.txt"
    fail "the settings window is still there 10 s after its close button; lists open: $(list_windows | wc -l)"
  fi
  settings_window=
}

# --- the tap ---------------------------------------------------------------------------------

# Frames the tap holds so far.
tap_frames() {
  local size
  size=$(stat -c %s "$tap" 2>/dev/null || echo 44)
  echo $(((size - 44) / 4))
}

# Waits until the tap has grown by `frames` frames from `from`.
wait_tap() {
  local from=$1 frames=$2 timeout=${3:-20}
  wait_until "$timeout" eval "[ \$(tap_frames) -ge $((from + frames)) ]" ||
    fail "the tap did not grow by $frames frames within $timeout s (device not running?)"
}

# Measures the frequency of the tap between two frames.
tap_frequency() {
  wavtool frequency "$tap" --from "$1" --to "$2" "${@:3}"
}

# Plays the loaded sample for a second, checks that the tap holds `want` Hz in it, and stops. The
# tap runs at `device_rate` Hz (the JACK server's rate unless a converter sits in the chain).
plays_at() {
  local want=$1 device_rate=${2:-$rate} from
  press space
  wait_look play red
  from=$(tap_frames)
  wait_tap "$from" "$device_rate"
  tap_frequency $((from + device_rate / 4)) $((from + device_rate)) --want "$want"
  press space
  wait_look play green
}

# CPU time (user + system, in clock ticks) the process has used.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}
