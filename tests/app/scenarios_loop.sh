# Scenarios of the loop region and of seeking, both made with the mouse on the waveform.

looping() {
  "$python" "$here/looping.py" "$@"
}

# Four seconds of eight half-second tones, each of its own frequency, so that what plays tells
# where in the file the player is.
loop_freqs=(400 600 800 1000 1200 1400 1600 1800)
loop_segment=0.5

# The sample that a press at column `x` stands for in a sample of `frames` frames.
sample_at() {
  echo $((($1 - waveform_left) * $2 / waveform_width))
}

# The column, to the nearest, at which the waveform draws the moment `seconds` into a sample of
# `frames` frames.
column_at() {
  awk -v s="$1" -v n="$2" -v r="$rate" -v x0="$waveform_left" -v w="$waveform_width" \
    'BEGIN { printf "%d", x0 + s * r / n * w + 0.5 }'
}

# Presses at x1 on the waveform and drags to x2, as a person marks the loop region while stopped.
mark_region() {
  geometry "$main_window"
  xdotool mousemove $((wx + $1)) $((wy + waveform_y)) mousedown 1 \
    mousemove $((wx + ($1 + $2) / 2)) $((wy + waveform_y)) sleep 0.05 \
    mousemove $((wx + $2)) $((wy + waveform_y)) sleep 0.05 mouseup 1
}

scenario_loop_seek() {
  make_home loop
  start_app
  local segments=() f
  for f in "${loop_freqs[@]}"; do segments+=("$f:$loop_segment"); done
  tone segments.wav "${segments[@]}"
  load "$work/segments.wav"
  wait_look loop on

  # The region from 0.75 s to 2.75 s: the second half of the 600 Hz tone, three whole tones and
  # the first half of the 1400 Hz tone.
  local frames=$((8 * rate / 2)) x1 x2 start end
  x1=$(column_at 0.75 $frames)
  x2=$(column_at 2.75 $frames)
  start=$(sample_at "$x1" $frames)
  end=$(sample_at "$x2" $frames)
  mark_region "$x1" "$x2"
  local region=(--freqs "${loop_freqs[@]}" --segment-seconds "$loop_segment" --region-start "$start"
    --region-end "$end")
  note "region marked from column $x1 to $x2: frames $start to $end"

  local from to
  from=$(tap_frames)
  press space
  wait_look play red
  wait_tap "$from" $((7 * rate))
  to=$(tap_frames)
  note "looped:"
  looping loop "$tap" "${region[@]}" --from "$from" --to "$to"

  # While the 800 Hz tone plays, a click inside the region jumps to the clicked point (2.1 s,
  # in the 1200 Hz tone), which plays its rest, then the 1400 Hz tone; 1.3 s later, in the
  # 800 Hz tone of the next pass, a click left of the region jumps to its start (the 600 Hz
  # tone's second half). A loaded machine can hold up the clicks or the device thread beyond
  # the bounds, so a measurement out of bounds is repeated, up to three in all.
  local inside outside target rest attempt started click1 click2 passed=
  inside=$(column_at 2.1 $frames)
  outside=$(column_at 0.387 $frames)
  target=$(sample_at "$inside" $frames)
  rest=$(awk -v t="$target" -v r="$rate" 'BEGIN { printf "%.4f", 2.5 - t / r }')
  for attempt in 1 2 3; do
    press space
    wait_look play green
    wait_tap "$(tap_frames)" $((rate / 2))
    press space
    started=$(tap_frames)
    wait_look play red
    geometry "$main_window"
    # The tap counts the frames played since: the clicks are timed by them.
    wait_tap "$started" $((rate * 3 / 10))
    click1=$(tap_frames)
    xdotool mousemove $((wx + inside)) $((wy + waveform_y)) click 1
    wait_tap "$click1" $((rate * 13 / 10))
    click2=$(tap_frames)
    xdotool mousemove $((wx + outside)) $((wy + waveform_y)) click 1
    wait_tap "$click2" "$rate"
    note "attempt $attempt, click inside the region (frame $target):"
    looping seek "$tap" --freqs "${loop_freqs[@]}" --click "$click1" --target 1200 --rest "$rest" \
      --next 1400 || continue
    note "click left of the region:"
    looping seek "$tap" --freqs "${loop_freqs[@]}" --click "$click2" --target 600 --rest 0.25 \
      --next 800 || continue
    passed=1
    break
  done
  [ -n "$passed" ] || fail "three attempts out of bounds"
  press space
  wait_look play green

  # Without looping the region plays once and playback stops.
  press l
  wait_look loop off
  wait_tap "$(tap_frames)" $((rate / 2))
  from=$(tap_frames)
  press space
  wait_look play red
  wait_look play green 10
  wait_tap "$(tap_frames)" $((rate / 2))
  note "loop off:"
  looping once "$tap" "${region[@]}" --from "$from"

  # A drag from right to left leaves a one-sample region (an end before the start becomes the
  # start + 1), which looped would hold that sample as a constant level: at 3.23 s (column 805)
  # the 1600 Hz tone is near its negative peak. Play is refused: the tap stays exactly silent once
  # the key pressed after it has been taken. "save output" writes a file without a frame, as
  # for an empty region.
  press l
  wait_look loop on
  mark_region "$(column_at 3.23 $frames)" "$(column_at 2.423 $frames)"
  from=$(tap_frames)
  press space n
  wait_look naturalise on
  wait_tap "$(tap_frames)" $((rate / 2))
  note "a one-sample region, play pressed:"
  wavtool silent "$tap" --from "$from" --to "$(tap_frames)" || fail "a one-sample region played"
  [ "$(button_look play)" = green ] || fail "a one-sample region: the play button looks $(button_look play)"
  save_to "$work/one-sample.wav"
  wait_until 60 eval '! window_seen_within "Saving audio..." 1' ||
    fail "the save of a one-sample region has not ended after 60 s"
  [ -z "$(windows_titled "Error saving file")" ] || fail "an error box after saving a one-sample region"
  quit_app
  wavtool format "$work/one-sample.wav" --frames 0
}
