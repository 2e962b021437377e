# Scenarios of the application's windows as the window manager handles them.

# The settings window closes with alt+F4, as the window manager offers, or with its close button,
# and the file dialog (drawn by JUCE, without the window manager's title bar) with Escape. Each
# time the main window takes the keyboard back by itself: its keys work at once, without touching
# the mouse or asking the window manager.
scenario_window_manager_close() {
  make_home wmclose nodevice
  start_app
  local look way settings
  look=$(button_look loop)

  for way in "A, alt+F4" "A, close button" "settings button, close button"; do
    case $way in
      A,*) press a ;;
      *) click "${settings_button[@]}" ;;
    esac
    settings=$(wait_stable_window "Audio settings")
    case $way in
      *alt+F4)
        activate "$settings"
        alt_f4
        ;;
      *) close_window "$settings" ;;
    esac
    wait_window_gone "Audio settings"
    wait_main_focused "the settings window closed ($way)"
    press_focused l
    look=$([ "$look" = on ] && echo off || echo on)
    wait_look loop "$look"
    note "opened and closed \"Audio settings\" ($way); L then flips \"loop\""
  done

  press o
  activate "$(wait_window "Select an audio file...")"
  xdotool key --clearmodifiers Escape
  wait_window_gone "Select an audio file..."
  wait_main_focused "the file dialog closed"
  press_focused l
  wait_look loop "$([ "$look" = on ] && echo off || echo on)"
  note "Escape closes \"Select an audio file...\"; L then flips \"loop\""
  quit_app
}
