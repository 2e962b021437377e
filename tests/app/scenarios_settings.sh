# Scenarios of what the application keeps and makes from its settings: a save with settings
# entered through the controls against the same save made in-process, a device rate chosen in
# the settings window behind a rate converter, and the dialogs' folders across a restart.

# Centres of the sliders' text boxes and of the parameter set buttons in the main view's content.
declare -A value_box=([pitch]="500 301" [formant]="500 356" [speed]="500 411" [mix]="813 492")
declare -A set_button=([A]="763 447" [B]="763 482")

# Takes control steps as the in-process render takes them: "A" or "B" clicks that set's button,
# NAME=TEXT types TEXT into the text box of slider NAME and confirms it with Return.
enter_steps() {
  local step
  for step in "$@"; do
    case $step in
      A | B)
        # shellcheck disable=SC2086
        click ${set_button[$step]}
        ;;
      *=*)
        # shellcheck disable=SC2086
        click ${value_box[${step%%=*}]}
        xdotool type --delay 20 -- "${step#*=}"
        xdotool key Return
        ;;
    esac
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

properties_file() {
  echo "$home/.config/Velmoran/Dravel/DravelProperties.xml"
}

# --- save against the in-process render ------------------------------------------------------

# Settings typed into the controls, set A and set B mixed; the saved file equals, sample for
# sample, what the main view's own save code renders in-process from the same file and steps.
scenario_save_render() {
  local steps=(pitch=5 formant=-3 speed=80 B pitch=-7 formant=2 mix=0.4) seconds=60 tool
  tool=$(save_render_tool)
  make_home saverender
  start_app
  wavtool chirp "$work/chirp.wav" --seconds "$seconds"
  load "$work/chirp.wav"
  enter_steps "${steps[@]}"
  import -window "$main_window" "$work/controls.png"

  local t0
  save_to "$work/saved.wav"
  wait_window "Saving audio..." >/dev/null
  t0=$(now)
  wait_window_gone "Saving audio..." 60
  note "\"Saving audio...\" appeared and closed $(since "$t0") s later"
  [ -z "$(windows_titled "Error saving file")" ] || fail "an error box after a good save"
  quit_app

  DRAVEL_RENDER_INPUT=$work/chirp.wav DRAVEL_RENDER_OUTPUT=$work/rendered.wav DRAVEL_RENDER_RATE=$rate \
    DRAVEL_RENDER_STEPS="${steps[*]}" "$tool" >"$work/render.log" 2>&1 ||
    fail "the in-process render failed: $(tail -n 5 "$work/render.log")"
  note "in-process: $(grep '^pitch A' "$work/render.log")"
  # At 80 % the region lasts 1.25 times as long.
  filechecks compare "$work/saved.wav" "$work/rendered.wav" --channels 2 \
    --seconds "$(awk -v s="$seconds" 'BEGIN { print s / 0.8 }')"
}
