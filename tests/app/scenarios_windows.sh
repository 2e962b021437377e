# Scenarios of the application's windows as the window manager handles them.

# The settings window closes with alt+F4, as the window manager offers, and the file dialog (drawn
# by JUCE, without the window manager's title bar) with Escape; the main window's keys work at once
# afterwards, without touching the mouse.
scenario_window_manager_close() {
  make_home wmclose nodevice
  start_app
  local look
  look=$(button_look loop)

  press a
  activate "$(wait_stable_window "Audio settings")"
  alt_f4
  wait_window_gone "Audio settings"
  press l
  wait_look loop "$([ "$look" = on ] && echo off || echo on)"
  note "alt+F4 closes \"Audio settings\"; L then flips \"loop\""

  press o
  activate "$(wait_window "Select an audio file...")"
  xdotool key --clearmodifiers Escape
  wait_window_gone "Select an audio file..."
  press l
  wait_look loop "$look"
  note "Escape closes \"Select an audio file...\"; L then flips \"loop\" back"
  quit_app
}
