# Long looped playback while the controls move every 100 ms. ENDURANCE_SECONDS sets how long the
# controls move (default 60; the full run is 600); ENDURANCE_CONTROLS may name the only controls
# to move, among pitch, formant, speed, mix and set (the A and B buttons).

endurance() {
  "$python" "$here/endurance.py" "$@"
}

# Cycles in which the JACK server found a client unfinished so far.
jack_xruns() {
  grep -c 'JackEngine::XRun' "$out/jack-$JACK_DEFAULT_SERVER.log" || true
}

scenario_endurance() {
  local seconds=${ENDURANCE_SECONDS:-60}
  make_home endurance
  start_app
  endurance material "$work/saw.wav"
  load "$work/saw.wav"
  wait_look loop on
  geometry "$main_window"
  # shellcheck disable=SC2086
  endurance actions "$work/moves.xdo" --seconds "$seconds" --x "$wx" --y "$wy" \
    --track "${slider_track[@]}" --knob "${mix_knob[@]}" \
    --slider-rows pitch="${slider_y[pitch]}" formant="${slider_y[formant]}" speed="${slider_y[speed]}" \
    --set-buttons A="${set_button[A]/ /,}" B="${set_button[B]/ /,}" \
    ${ENDURANCE_CONTROLS:+--controls $ENDURANCE_CONTROLS}

  press space
  wait_look play red
  local from t0 ticks driver xruns
  xruns=$(jack_xruns)
  from=$(tap_frames)
  t0=$(now)
  ticks=$(cpu_ticks "$app_pid")
  xdotool "$work/moves.xdo" &
  driver=$!
  # shellcheck disable=SC2064
  trap "kill $driver 2>/dev/null || true; kill_app" EXIT

  # Memory once the run has settled: after its first fifth, or its first minute when longer.
  local settle=$((seconds / 5)) early late
  [ "$settle" -le 60 ] || settle=60
  sleep "$settle"
  app_running || fail "the application ended during the run"
  early=$(memory_kb VmRSS)
  wait "$driver" || fail "the control moves ended with an error"

  local to wall busy
  to=$(tap_frames)
  wall=$(since "$t0")
  busy=$(($(cpu_ticks "$app_pid") - ticks))
  late=$(memory_kb VmRSS)
  xruns=$(($(jack_xruns) - xruns))
  press space
  wait_look play green

  note "$((seconds * 10)) control moves over $wall s of looped playback:"
  endurance check "$tap" --from "$from" --to "$to" --wall "$wall" --xruns "$xruns" ||
    fail "the tap is out of bounds"

  local growth=$((late - early)) share
  note "resident memory $((early / 1024)) MB after $settle s, $((late / 1024)) MB at the end: $((growth / 1024)) MB" \
    "($growth kB) more (bound 4 MB)"
  [ "$growth" -le 4096 ] || fail "the resident memory grew by $growth kB"
  share=$(awk -v t="$busy" -v s="$wall" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", 100 * t / hz / s }')
  note "CPU: $share % of one core on average (bound 50 %)"
  [ "$share" -le 50 ] || fail "the application used $share % of a core"
  quit_app
  note "quit: exit status 0"
}
