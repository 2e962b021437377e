# Scenarios of what the application keeps and makes from its settings: a save with settings
# entered through the controls against the same save made in-process, a device rate chosen in
# the settings window behind a rate converter, and the dialogs' folders across a restart.

# Takes control steps as the in-process render takes them: "A" or "B" clicks that set's button,
# NAME=TEXT types TEXT into the text box of slider NAME and confirms it with Return, start=X and
# end=X click the waveform at x = X (on its row waveform_y) with the left and the right button.
enter_steps() {
  local step
  for step in "$@"; do
    case $step in
      A | B)
        # shellcheck disable=SC2086
        click ${set_button[$step]}
        ;;
      start=*)
        click "${step#*=}" "$waveform_y"
        ;;
      end=*)
        geometry "$main_window"
        xdotool mousemove $((wx + ${step#*=})) $((wy + waveform_y)) click 3
        ;;
      *=*)
        enter_value "${step%%=*}" "${step#*=}"
        ;;
    esac
    # The application takes the events in order; the pause only paces them as a hand would.
    sleep 0.2
  done
}

# The in-process render tool: named by the test's registration, else found in the build tree
# that holds the application.
save_render_tool() {
  local tool=${DRAVEL_SAVE_RENDER:-$(dirname "$app")/../../../tests/app/dravel_save_render}
  [ -x "$tool" ] || fail "no in-process render tool at $tool (set DRAVEL_SAVE_RENDER)"
  echo "$tool"
}

filechecks() {
  "$python" "$here/filechecks.py" "$@"
}

# --- save against the in-process render ------------------------------------------------------

# A region marked with the mouse and settings typed into the controls, set A and set B mixed: the
# saved file holds the region once at the speed plus the tails, and equals, sample for sample,
# what the main view's own save code renders in-process from the same file and steps.
scenario_save_render() {
  local start_x=250 end_x=750 seconds=120 tool
  local steps=("start=$start_x" "end=$end_x" pitch=5 formant=-3 speed=80 B pitch=-7 formant=2 mix=0.4)
  tool=$(save_render_tool)
  make_home saverender
  start_app
  wavtool chirp "$work/chirp.wav" --seconds "$seconds"
  load "$work/chirp.wav"
  enter_steps "${steps[@]}"
  import -window "$main_window" "$work/controls.png"

  save_and_wait "$work/saved.wav"
  quit_app

  DRAVEL_RENDER_INPUT=$work/chirp.wav DRAVEL_RENDER_OUTPUT=$work/rendered.wav DRAVEL_RENDER_RATE=$rate \
    DRAVEL_RENDER_STEPS="${steps[*]}" "$tool" >"$work/render.log" 2>&1 ||
    fail "the in-process render failed: $(tail -n 5 "$work/render.log")"
  note "in-process: $(grep '^region' "$work/render.log")"
  # The region: x 250 to 750, 500 of the columns over which the waveform draws the 120 s; at 80 %
  # it lasts 1.25 times as long.
  filechecks compare "$work/saved.wav" "$work/rendered.wav" --channels 2 --seconds "$(awk -v s="$seconds" \
    -v x1="$start_x" -v x2="$end_x" -v w="$waveform_width" 'BEGIN { print (x2 - x1) / w * s / 0.8 }')"
}

# --- a device rate behind a rate converter ---------------------------------------------------

# A HOME as make_home makes it, with a rate converter (`plug`) between the tap and JACK: the
# device then offers rates other than JACK's, and the tap records at the application's rate.
make_plug_home() {
  make_home "$1"
  cat >"$home/.asoundrc" <<EOF
pcm.!default { type linear  slave { pcm "tap"  format S16_LE } }
pcm.tap      { type file  slave.pcm "convert"  file "$tap"  format "wav" }
pcm.convert  { type plug  slave.pcm "tofloat" }
pcm.tofloat  { type lfloat  slave { pcm "jackout"  format FLOAT_LE } }
pcm.jackout  { type jack  playback_ports { 0 system:playback_1  1 system:playback_2 } }
EOF
}

# The chain offers many rates and JUCE opens it at 44,100 Hz, its first choice: 96,000 Hz chosen
# in the settings window is written to the device state, the device runs at it after a restart
# (the tap's header says so) and a 48,000 Hz tone plays at its pitch.
scenario_settings_rate() {
  local chosen=96000
  make_plug_home rate
  start_app
  tone tone440.wav 440:10
  wait_tap 0 1000
  filechecks rate "$tap" --want 44100

  # The rate list opens on the current rate; four steps down (48,000, 64,000, 88,200) is 96,000.
  open_settings
  choose_in_list "${converter_rate_box[@]}" Down Down Down Down
  close_settings
  grep -Eq "audioDeviceRate=\"$chosen(\\.0)?\"" "$(settings_file)" ||
    fail "no rate $chosen in $(settings_file): $(cat "$(settings_file)" 2>&1)"
  note "chosen: $(grep -o 'audioDeviceRate="[^"]*"' "$(settings_file)")"
  quit_app

  rm -f "$tap"
  start_app
  wait_tap 0 "$chosen"
  filechecks rate "$tap" --want "$chosen"
  load "$work/tone440.wav"
  plays_at 440 "$chosen"
  quit_app
}

# --- the dialogs' folders --------------------------------------------------------------------

# Waits until the save into `file` has written `frames` mono frames and its progress window is
# gone (a short save may close it before it is ever seen).
wait_saved() {
  local file=$1 frames=$2
  wait_until 30 eval "[ -z \"\$(windows_titled 'Saving audio...')\" ] &&
    [ \$(stat -c %s '$file' 2>/dev/null || echo 0) -ge $((44 + 2 * frames)) ]" ||
    fail "the save into $file did not end within 30 s"
}

# A file opened from one folder and a save into another: the properties file keeps both folders,
# and after a restart a bare file name typed into each dialog is read from the first folder and
# written into the second.
scenario_settings_folders() {
  make_home folders
  local opened=$work/opened saved=$work/saved
  mkdir -p "$opened" "$saved"
  wavtool tone "$opened/first.wav" 440:1
  wavtool tone "$opened/second.wav" 660:1

  start_app
  load "$opened/first.wav"
  save_to "$saved/first-saved.wav"
  wait_saved "$saved/first-saved.wav" "$rate"
  quit_app
  local property
  for property in "open\" val=\"$opened" "save\" val=\"$saved"; do
    grep -qF "name=\"$property\"" "$(properties_file)" ||
      fail "no name=\"$property\" in $(properties_file): $(cat "$(properties_file)" 2>&1)"
  done
  note "$(properties_file) holds open=$opened, save=$saved"

  start_app
  load second.wav
  save_to second-saved.wav
  wait_saved "$saved/second-saved.wav" "$rate"
  note "after a restart, \"second.wav\" opened from $opened and \"second-saved.wav\" saved into $saved:"
  wavtool format "$saved/second-saved.wav" --channels 1
  wavtool frequency "$saved/second-saved.wav" --from $((rate / 10)) --to $((rate * 9 / 10)) --want 660
  quit_app
}
