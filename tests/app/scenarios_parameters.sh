# Scenarios of the parameters as a user sets them: pitch of sets A and B with the mix, speed and
# reverse, freeze and formant shift, each measured in what the application plays.

spectra() {
  "$python" "$here/spectra.py" "$@"
}

# Waits until the tap has grown by `seconds` from now; prints the frame it grew from.
tap_ahead() {
  local from
  from=$(tap_frames)
  wait_tap "$from" "$(awk -v s="$1" -v r="$rate" 'BEGIN { printf "%d", s * r }')"
  echo "$from"
}

# Frequency of the tap over the half second that starts half a second after `mark`, once it is
# there.
tap_frequency_after() {
  local mark=$1
  wait_tap "$mark" "$rate"
  tap_frequency $((mark + rate / 2)) $((mark + rate)) "${@:2}"
}

# --- pitch of set A and set B, and the mix ---------------------------------------------------

scenario_parameters_pitch() {
  make_home pitch
  start_app
  tone tone440.wav 440:10
  load "$work/tone440.wav"
  press space
  wait_look play red

  # Set A at +12: an octave up.
  enter_value pitch 12
  note "set A at +12, mix 0:"
  tap_frequency_after "$(tap_frames)" --want 880 || fail "set A at +12 does not double the frequency"

  # Set B at -12 with the mix still at 0: set A alone.
  # shellcheck disable=SC2086
  click ${set_button[B]}
  enter_value pitch -12
  note "set B at -12, mix 0:"
  tap_frequency_after "$(tap_frames)" --want 880 || fail "set B's pitch changed what set A plays"

  # The mix at 1: set B alone, an octave down.
  enter_value mix 1
  note "set B at -12, mix 1:"
  tap_frequency_after "$(tap_frames)" --want 220 || fail "set B at -12 with the mix at 1 does not halve the frequency"

  # Selecting set A again only shows its values: both sets play on as they were.
  # shellcheck disable=SC2086
  click ${set_button[A]}
  note "set A selected again:"
  tap_frequency_after "$(tap_frames)" --want 220 || fail "selecting set A changed what plays"

  press space
  wait_look play green
  quit_app
}

# --- speed and reverse -----------------------------------------------------------------------

# Plays the loaded burst sequence once and checks its timing at `speed` percent.
play_bursts() {
  local speed=$1 from
  from=$(tap_frames)
  press space
  wait_look play red
  wait_look play green 30
  wait_tap "$(tap_frames)" $((rate / 4))
  note "speed $speed %:"
  spectra timing "$tap" 300 500 800 1200 --from "$from" --speed "$speed" ||
    fail "the bursts at $speed % are out of bounds"
}

scenario_parameters_time() {
  make_home time
  start_app
  spectra bursts "$work/bursts.wav" 300 500 800 1200
  load "$work/bursts.wav"
  press l
  wait_look loop off

  play_bursts 100
  enter_value speed 50
  play_bursts 50
  # The far left of the speed slider plays backwards at 100 %.
  set_slider speed -24
  play_bursts -100
  quit_app
}

# --- freeze ----------------------------------------------------------------------------------

scenario_parameters_freeze() {
  make_home freeze
  start_app
  # A sweep from 200 to 4000 Hz over 8 s: its peak rises 1.45 times a second.
  wavtool chirp "$work/chirp.wav" --seconds 8 --low 200 --high 4000
  load "$work/chirp.wav"
  press space
  wait_look play red
  tap_ahead 0.5 >/dev/null

  # Each stretch starts 0.3 s after the key, when the engine has taken it.
  local before pressed released
  before=$(tap_ahead 1)
  press f
  pressed=$(tap_frames)
  wait_look freeze on
  wait_tap "$pressed" $((rate * 18 / 10))
  press f
  released=$(tap_frames)
  wait_look freeze off
  wait_tap "$released" $((rate * 13 / 10))
  # Held for 1.8 s or more, the sweep resumes where it stood, about 0.4 s of it later; had it
  # run on, its peak would be twice as high or more.
  spectra freeze "$tap" --before "$before:$((before + rate))" \
    --frozen "$((pressed + rate * 3 / 10)):$((pressed + rate * 18 / 10))" \
    --after "$((released + rate * 3 / 10)):$((released + rate * 13 / 10))" --resume 1.5 ||
    fail "freeze does not hold the sound where it stands"
  press space
  wait_look play green
  quit_app
}

# --- formant shift ---------------------------------------------------------------------------

scenario_parameters_formant() {
  make_home formant
  start_app
  espeak-ng -w "$work/speech-22050.wav" "Where were you a year ago, while we were away all along" ||
    fail "espeak-ng could not speak"
  sox "$work/speech-22050.wav" -r 48000 "$work/speech.wav"
  local length
  length=$(soxi -s "$work/speech.wav")
  load "$work/speech.wav"
  press space
  wait_look play red
  tap_ahead 0.5 >/dev/null

  # Each stretch is as long as the file, so that it holds all of the speech once.
  local reference shifted
  reference=$(tap_ahead "$(awk -v n="$length" -v r="$rate" 'BEGIN { print n / r }')")
  enter_value formant 6
  tap_ahead 0.5 >/dev/null
  shifted=$(tap_ahead "$(awk -v n="$length" -v r="$rate" 'BEGIN { print n / r }')")
  note "formant +6:"
  spectra formant "$tap" --reference "$reference:$((reference + length))" \
    --shifted "$shifted:$((shifted + length))" --semitones 6 ||
    fail "the formant shift does not move the envelope alone"
  press space
  wait_look play green
  quit_app
}
