# Scenarios of loading, playing, saving and streaming, the settings and the shortcut keys: each a
# function scenario_<name> that starts the application in a HOME of its own, drives it and
# measures the result, printing its figures.

# --- open and play ---------------------------------------------------------------------------

scenario_open_play() {
  make_home play
  start_app
  tone tone440.wav 440:10
  load "$work/tone440.wav"

  # One xdotool run times the presses: 1 s paused, then 1 s playing before the stop. A loaded
  # machine can hold up the key events or the device thread for longer than the bound, so a
  # measurement out of bounds is repeated, up to three in all.
  local interval attempt from
  interval=$(awk -v h="$hold" 'BEGIN { print 1 + h }')
  for attempt in 1 2 3; do
    from=$(tap_frames)
    press space
    wait_look play red
    wait_tap "$(tap_frames)" $((rate / 2))
    press p sleep 1 p sleep 1 space
    wait_look play green
    wait_tap "$(tap_frames)" $((rate / 2))
    note "attempt $attempt:"
    wavtool play "$tap" --from "$from" --freq 440 --amplitude 0.5 --pause-seconds "$interval" \
      --resume-seconds "$interval" && return 0
  done
  fail "three attempts out of bounds"
}

# --- every shortcut key ----------------------------------------------------------------------

scenario_shortcuts() {
  make_home keys
  start_app
  tone tone440.wav 440:10

  # O opens the file dialog; closing it loads nothing.
  press o
  cancel_dialog "Select an audio file..."

  # A opens the settings window; twice still leaves one, and it stays idle.
  local before idle open_ticks
  before=$(cpu_ticks "$app_pid")
  sleep 2
  idle=$(($(cpu_ticks "$app_pid") - before))
  press a
  wait_stable_window "Audio settings" >/dev/null
  press a
  sleep 1
  local count
  count=$(windows_titled "Audio settings" | wc -l)
  [ "$count" -eq 1 ] || fail "$count windows titled \"Audio settings\" after pressing A twice"
  note "A twice: $count window titled \"Audio settings\""
  before=$(cpu_ticks "$app_pid")
  sleep 2
  open_ticks=$(($(cpu_ticks "$app_pid") - before))
  note "CPU over 2 s: ${idle}0 ms idle, ${open_ticks}0 ms with the settings window open (bound idle + 100 ms)"
  [ "$open_ticks" -le $((idle + 10)) ] || fail "the settings window keeps the application busy"
  close_window "$(wait_stable_window "Audio settings")"
  wait_window_gone "Audio settings"

  # The toggles: L, N and F each flip their button, and again back.
  local key button look
  for key in l n f; do
    case $key in l) button=loop ;; n) button=naturalise ;; f) button=freeze ;; esac
    look=$(button_look "$button")
    press "$key"
    wait_look "$button" "$([ "$look" = on ] && echo off || echo on)"
    press "$key"
    wait_look "$button" "$look"
    note "$key flips \"$button\" from $look and back"
  done

  load "$work/tone440.wav"

  # S asks for the stream's file once a file is loaded; closing the dialog streams nothing.
  press s
  cancel_dialog "Select a file to SAVE to..."
  note "S opens \"Select a file to SAVE to...\""

  # Space plays; pitch +12 from a click on the slider doubles the tone, R resets it; P pauses.
  set_slider pitch 12
  press space
  wait_look play red
  wait_tap "$(tap_frames)" "$rate"
  # R acts on the key's release: the tone changes from there.
  local reset_at
  press r
  reset_at=$(tap_frames)
  wait_tap "$reset_at" "$rate"
  note "before R (pitch +12):"
  tap_frequency $((reset_at - rate * 3 / 4)) $((reset_at - rate / 4)) --want 880
  note "after R:"
  tap_frequency $((reset_at + rate / 2)) $((reset_at + rate)) --want 440

  press p
  wait_look pause amber
  local paused_at
  paused_at=$(tap_frames)
  wait_tap "$paused_at" $((rate / 2))
  wavtool silent "$tap" --from $((paused_at + rate / 8)) --to $((paused_at + rate / 2)) ||
    fail "P did not pause the sound"
  press p
  wait_look pause off
  note "P pauses (amber, silent tap) and resumes"

  press space
  wait_look play green
  note "space plays (red \"stop\") and stops (green \"play\")"
}

# --- files that cannot be loaded ------------------------------------------------------------

# Offers a file that must be refused with the error box.
refused() {
  open_file "$work/$1"
  dismiss "Error loading file"
  note "$1: \"Error loading file\""
}

scenario_bad_file() {
  make_home bad
  start_app
  tone tone440.wav 440:10
  local ext
  for ext in wav aiff flac ogg mp3; do
    head -c 100000 /dev/urandom >"$work/noise.$ext"
  done
  tone nine-channels.wav 440:1 --channels 9
  # 50,000 frames at 1 Hz would convert to 2.4e9 frames at the device rate.
  tone one-hertz.wav 440:50000 --rate 1
  tone empty.wav 440:0
  tone whole.wav 440:2
  # Its header claims twice the data the file holds.
  head -c 96044 "$work/whole.wav" >"$work/truncated.wav"

  # Empty and truncated files, and random bytes that a decoder searching for frames may take for
  # audio: refused or loaded, the application goes on (the next dialog opens).
  local file
  for file in empty.wav truncated.wav noise.aiff noise.flac noise.ogg noise.mp3; do
    open_file "$work/$file"
    if wait_until 2 eval '[ -n "$(windows_titled "Error loading file")" ]'; then
      dismiss "Error loading file"
      note "$file: \"Error loading file\""
    else
      note "$file: loaded"
    fi
  done

  load "$work/tone440.wav"
  for file in noise.wav nine-channels.wav one-hertz.wav; do
    refused "$file"
  done

  # The sample loaded before them still plays.
  plays_at 440 || fail "the previous sample does not play"
}

# After a file has been chosen: waits up to 30 s for the error box or the end of the load, and
# fails when the application dies, stops answering or its memory rises past `limit_kb`. Sets
# `outcome` to "refused" or "loaded". An L pressed at once flips the loop button only once the
# load is over; a box takes the key itself.
await_outcome() {
  local file=$1 limit_kb=$2 look deadline
  app_running || fail "$file: the application died: $(tail -n 5 "$work/app.log")"
  look=$(button_look loop)
  press l
  deadline=$(($(date +%s) + 30))
  while :; do
    app_running || fail "$file: the application died: $(tail -n 5 "$work/app.log")"
    if [ "$(memory_kb VmHWM)" -gt "$limit_kb" ]; then
      dump_stacks "$work/stacks-$file.txt"
      fail "$file: the application's memory rose to $(($(memory_kb VmHWM) / 1024)) MB"
    fi
    if [ -n "$(windows_titled "Error loading file")" ]; then
      outcome=refused
      return 0
    fi
    if [ "$(button_look loop)" != "$look" ]; then
      outcome=loaded
      press l
      wait_look loop "$look"
      return 0
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      dump_stacks "$work/stacks-$file.txt"
      fail "$file: neither the error box nor a load within 30 s"
    fi
    sleep 0.2
  done
}

# Files whose headers lie (crafted.py), each at most about 100 kilobytes: each is refused with the
# error box or loads, within 30 s and with the application's memory staying within 500 MB of where
# it was; the application lives on, and after a refusal the sample loaded before still plays. A WAV
# of speech named .mp3, which JUCE's MP3 reader alone decodes as noise, is refused.
scenario_crafted_files() {
  make_home crafted
  start_app
  tone tone440.wav 440:10
  "$python" "$here/crafted.py" "$work"
  load "$work/tone440.wav"

  local file limit_kb
  for file in float-16bit.wav huge-cue.wav tiny-4gb.wav aiff-no-bits.aiff; do
    reset_peak
    limit_kb=$(($(memory_kb VmRSS) + 500 * 1024))
    open_file "$work/$file"
    await_outcome "$file" "$limit_kb"
    note "$file: $outcome, peak memory $(($(memory_kb VmHWM) / 1024)) MB"
    if [ "$outcome" = refused ]; then
      dismiss "Error loading file"
      plays_at 440 || fail "after $file the previous sample does not play"
    else
      load "$work/tone440.wav"
    fi
  done
  plays_at 440 || fail "the sample loaded last does not play"

  espeak-ng -w "$work/speech.wav" "Where were you a year ago, while we were away all along" ||
    fail "espeak-ng could not speak"
  cp "$work/speech.wav" "$work/speech-wav.mp3"
  reset_peak
  open_file "$work/speech-wav.mp3"
  await_outcome speech-wav.mp3 "$(($(memory_kb VmRSS) + 500 * 1024))"
  [ "$outcome" = refused ] || fail "a WAV named .mp3 loaded"
  dismiss "Error loading file"
  plays_at 440 || fail "after the WAV named .mp3 the previous sample does not play"
}

# --- formats and rates -----------------------------------------------------------------------

# One second of 440 Hz in each format the application reads, at rates and channel counts other
# than the device's: each plays once (loop off) for a second at 440 Hz.
scenario_formats() {
  make_home formats
  start_app
  tone mono-44100.wav 440:1 --rate 44100
  tone stereo-96000.wav 440:1 --rate 96000 --channels 2
  tone six-22050.wav 440:1 --rate 22050 --channels 6
  tone stereo-48000.wav 440:1 --channels 2
  tone mono-48000.wav 440:1
  sox "$work/stereo-96000.wav" -b 24 "$work/stereo-96000-24bit.wav"
  sox "$work/six-22050.wav" -e floating-point -b 32 "$work/six-22050-float.wav"
  sox "$work/stereo-48000.wav" "$work/stereo-48000.aiff"
  sox "$work/mono-44100.wav" "$work/mono-44100.flac"
  sox "$work/mono-48000.wav" "$work/mono-48000.ogg"
  sox "$work/stereo-48000.wav" -C 192 "$work/stereo-48000.mp3"

  press l
  wait_look loop off
  local file tail
  for file in stereo-96000-24bit.wav six-22050-float.wav stereo-48000.aiff mono-44100.flac \
    mono-48000.ogg stereo-48000.mp3; do
    load "$work/$file"
    press space
    wait_look play red
    wait_look play green
    wait_tap "$(tap_frames)" $((rate / 5))
    note "$file:"
    # MP3 frames add the encoder's delay and padding.
    tail=0.1
    [ "${file##*.}" != mp3 ] || tail=0.15
    wavtool played "$tap" --seconds 1 --tail "$tail"
  done
}

# --- save output -----------------------------------------------------------------------------

scenario_save() {
  make_home save
  start_app
  # Two minutes, so that the progress window stays up long enough to be seen; the last second
  # at another pitch shows where the region ends.
  tone tone-save.wav 440:119 660:1
  load "$work/tone-save.wav"
  # An existing, larger file of the same name is replaced, not written into.
  head -c 16000000 /dev/urandom >"$work/saved.wav"

  save_and_wait "$work/saved.wav"
  wavtool saved "$work/saved.wav" --channels 1 --region-frames $((120 * rate)) --first 440 --last 660
  quit_app
}

# --- quitting during a save ------------------------------------------------------------------

# Starts saving ten minutes of tone, which takes seconds; the quit comes while it runs.
start_long_save() {
  tone tone-long.wav 440:600
  load "$work/tone-long.wav"
  save_to "$1"
  wait_window "Saving audio..." >/dev/null
}

# Waits for the application to end after a quit request; checks the file it left.
expect_clean_exit() {
  local how=$1 file=$2 t0=$3 seconds
  if ! wait_app_exit 20; then
    dump_stacks "$work/hang-stacks.txt"
    fail "still running 20 s after $how during a save"
  fi
  seconds=$(since "$t0")
  note "$how during the save: exited with status $app_status after $seconds s"
  [ "$app_status" -eq 0 ] || fail "exit status $app_status after $how"
  awk -v s="$seconds" 'BEGIN { exit !(s <= 10) }' || fail "took $seconds s to exit (bound 10 s)"
  wavtool format "$file" --channels 1 --max-frames $((600 * rate))
}

scenario_quit_during_save() {
  make_home quit
  local t0
  start_app
  start_long_save "$work/interrupted.wav"
  t0=$(now)
  kill -INT "$app_pid"
  expect_clean_exit SIGINT "$work/interrupted.wav" "$t0"

  # The progress window is modal and keeps the focus: the main window's close button, which the
  # window manager draws, is clicked.
  start_app
  start_long_save "$work/closed.wav"
  t0=$(now)
  close_window "$main_window"
  expect_clean_exit "the main window's close button" "$work/closed.wav" "$t0"
}

# --- stream output ---------------------------------------------------------------------------

scenario_stream() {
  make_home stream
  start_app
  wavtool chirp "$work/chirp.wav" --seconds 6
  load "$work/chirp.wav"
  press s
  choose_file "Select a file to SAVE to..." "$work/stream.wav"
  wait_look stream amber
  note "S, a path: \"stream output\" waits for play (amber)"

  press space
  wait_look play red
  wait_look stream red
  note "playing: it records (red)"
  wait_tap "$(tap_frames)" $((2 * rate))
  press space
  wait_look play green
  wait_look stream off
  note "stopped: the file is closed, the button idle"
  wait_tap "$(tap_frames)" $((rate / 2))
  wavtool stream "$work/stream.wav" "$tap" --channels 2

  # Quitting while it records leaves a whole file.
  press s
  choose_file "Select a file to SAVE to..." "$work/quit-streaming.wav"
  wait_look stream amber
  press space
  wait_look stream red
  wait_tap "$(tap_frames)" "$rate"
  quit_app
  note "quit while recording:"
  wavtool format "$work/quit-streaming.wav" --channels 2
}

# --- settings --------------------------------------------------------------------------------

scenario_settings() {
  make_home settings
  start_app
  tone tone440.wav 440:10

  # The buffer size list opens on the current size (512); eight steps down is 1024.
  open_settings
  choose_in_list "${buffer_size_box[@]}" Down Down Down Down Down Down Down Down
  close_settings
  grep -q 'audioDeviceBufferSize="1024"' "$(settings_file)" ||
    fail "no buffer size 1024 in $(settings_file): $(cat "$(settings_file)" 2>&1)"
  note "chosen: $(grep -o 'audioDeviceRate="[^"]*" audioDeviceBufferSize="[^"]*"' "$(settings_file)")"
  quit_app

  # After a restart the device runs with it: the settings window shows it and writes it back,
  # and a tone plays at its pitch.
  start_app
  load "$work/tone440.wav"
  import -window "$main_window" "$out/main-view.png"
  open_settings
  import -window root "$out/settings-window.png"
  rm "$(settings_file)"
  close_settings
  grep -q 'audioDeviceBufferSize="1024"' "$(settings_file)" ||
    fail "the reopened device does not report 1024: $(cat "$(settings_file)" 2>&1)"
  note "after the restart the device state reads: $(grep -o 'audioDeviceBufferSize="[^"]*"' "$(settings_file)")"
  plays_at 440
  quit_app
}

# --- write failures --------------------------------------------------------------------------

scenario_write_failures() {
  make_home unwritable
  start_app
  tone tone440.wav 440:10
  load "$work/tone440.wav"
  save_to /proc/x.wav
  dismiss "Error saving file"
  [ ! -e /proc/x.wav ] || fail "/proc/x.wav exists"
  note "save to /proc/x.wav: \"Error saving file\""
  quit_app

  # A full disk: writes past 256 KB fail (EFBIG, not SIGXFSZ). The save and the stream each keep
  # the whole frames that reached the disk, under a header that counts them, and say so.
  local cut_frames=$(((256 * 1024 - 104) / 2))
  make_home full notap
  start_app "trap '' XFSZ; ulimit -f 256; exec \"\$1\""
  tone tone60.wav 440:60
  load "$work/tone60.wav"
  save_to "$work/full.wav"
  dismiss "Error saving file" 60
  note "disk full during the save: \"Error saving file\""
  wavtool cut "$work/full.wav" --frames "$cut_frames" || fail "the save did not keep the frames on disk"

  press s
  choose_file "Select a file to SAVE to..." "$work/full-stream.wav"
  wait_look stream amber
  press space
  dismiss "Error saving file" 60
  wait_look stream off
  note "disk full during the stream: \"Error saving file\", the button idle"
  wavtool cut "$work/full-stream.wav" --frames "$cut_frames" || fail "the stream did not keep the frames on disk"
  quit_app
}

# --- no audio device -------------------------------------------------------------------------

scenario_no_device() {
  make_home nodevice nodevice
  start_app
  tone tone440.wav 440:2
  open_file "$work/tone440.wav"
  dismiss "Error loading file"
  note "no device: window shown, load refused with \"Error loading file\""
  quit_app
}

# --- the settings window's place -------------------------------------------------------------

# Opened eight times, the settings window has its size and place each time (JUCE on X11 could
# put it at 128 x 128 in the top left corner, or at 400 x 200 lower down).
scenario_settings_window() {
  make_home place nodevice
  start_app
  local i wrong=0
  for i in 1 2 3 4 5 6 7 8; do
    press a
    settings_window=$(wait_stable_window "Audio settings")
    if settings_window_placed "$settings_window"; then
      note "open $i: ${ww}x${wh} at $wx,$wy"
    else
      note "open $i: ${ww}x${wh} at $wx,$wy: wrong"
      wrong=$((wrong + 1))
    fi
    close_settings
  done
  [ "$wrong" -eq 0 ] || fail "$wrong of 8 opens without the window's size or place"
  quit_app
}
