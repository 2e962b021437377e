# Where the application tests find things on their display, in pixels. Main view positions are
# content coordinates at the 1000 x 512 it opens at, worked out as MainContentComponent::resized
# lays it out; settings window positions are content coordinates of that window, placed by
# DeviceWindow::open and laid out by JUCE's device selector. Sourced by harness.sh and by the
# launch test; it sets variables only.

# The virtual display: the main window opens centred on it with room around it, and the settings
# window keeps 200 px clear of each of its edges.
screen_width=1280
screen_height=800

# --- the main view ---------------------------------------------------------------------------

# The size the main view opens at.
view_width=1000
view_height=512

# The controls take the bottom 260 px: an 8 px gap, three slider rows of 55 px, then the strip of
# buttons, knob and outputs down to an 8 px margin at the bottom.
pitch_row=$((view_height - 260 + 8))
formant_row=$((pitch_row + 55))
speed_row=$((formant_row + 55))
strip_top=$((speed_row + 55))
strip_bottom=$((view_height - 8))

# A slider fills its row but 6 px above and below (43 px) and jumps to a click on its middle line;
# its text box, 16 px high at its bottom, is centred across the view.
declare -A slider_y=([pitch]=$((pitch_row + 6 + 43 / 2)) [formant]=$((formant_row + 6 + 43 / 2))
  [speed]=$((speed_row + 6 + 43 / 2)))
declare -A value_box=([pitch]="$((view_width / 2)) $((pitch_row + 6 + 43 - 16 / 2))"
  [formant]="$((view_width / 2)) $((formant_row + 6 + 43 - 16 / 2))"
  [speed]="$((view_width / 2)) $((speed_row + 6 + 43 - 16 / 2))")

# A slider's values run from x 20 to x 980, its thumb radius (20 px) in from each end; the clicks
# aim 1 px left of a value's place, and the slider snaps to the nearest half.
slider_track=($((20 - 1)) $((view_width - 20 - 1)))

# The strip's right third (332 px) holds, 4 px inside the strip's top and bottom and after an
# 80 px gap, the A and B buttons (30 px wide, A over B), the mix knob (70 px) and the outputs, 16 px
# short of the right edge.
strip_third=$(((view_width - 4) / 3))
inner_top=$((strip_top + 4))
inner_height=$((strip_bottom - strip_top - 8))
set_x=$((view_width - strip_third + 80))
a_height=$((inner_height - inner_height / 2))
declare -A set_button=([A]="$((set_x + 30 / 2)) $((inner_top + a_height / 2))"
  [B]="$((set_x + 30 / 2)) $((inner_top + a_height + inner_height / 2 / 2))")

# The knob above its 16 px text box, both centred in the knob's column.
mix_x=$((set_x + 30 + 70 / 2))
mix_knob=("$mix_x" $((inner_top + (inner_height - 16) / 2)))
value_box[mix]="$mix_x $((inner_top + inner_height - 16 / 2))"

# "stream output" at the bottom (24 px), "save output" 8 px above it (24 px).
output_x=$((set_x + 30 + 70))
output_width=$((strip_third - 80 - 30 - 70 - 16))
stream_top=$((inner_top + inner_height - 24))
save_top=$((stream_top - 32 + 4))
save_button=($((output_x + output_width / 2)) $((save_top + 24 / 2)))

# The button row: the bottom 48 px of the strip's left two thirds, from x 4; each button keeps a
# 5 px margin all round, so the buttons stand 38 px high and 10 px apart at the widths the main
# view gives them.
button_top=$((strip_bottom - 48 + 5))
declare -A button_left=([open]=$((4 + 5)))
button_left[play]=$((button_left[open] + 60 + 10))
button_left[pause]=$((button_left[play] + 88 + 10))
button_left[settings]=$((button_left[pause] + 40 + 10))
button_left[loop]=$((button_left[settings] + 80 + 10))
button_left[naturalise]=$((button_left[loop] + 60 + 10))
button_left[freeze]=$((button_left[naturalise] + 100 + 10))
button_left[reset]=$((button_left[freeze] + 60 + 10))
settings_button=($((button_left[settings] + 80 / 2)) $((button_top + 38 / 2)))

# Points near each button's top-left corner, clear of the rounded corner and of the text, whose
# colour tells the button's look: 8 px across and 7 down into a row button, 7 and 4 into an output.
declare -A button_point=([save]="$((output_x + 7)) $((save_top + 4))"
  [stream]="$((output_x + 7)) $((stream_top + 4))")
for button in "${!button_left[@]}"; do
  button_point[$button]="$((button_left[$button] + 8)) $((button_top + 7))"
done
unset button

# The waveform, inset 4 px on each side of the 1000 px view and from y 4 to 4 px above the controls
# (y 248): a press at column x stands for sample (x - waveform_left) * L / waveform_width of L.
waveform_left=4
waveform_width=$((view_width - 2 * waveform_left))
# The row at which the tests press the waveform (the in-process render tool presses there too).
waveform_y=120
# A point of the waveform that JUCE's file dialog covers: it keeps the dialog's background until
# the view repaints it at the end of a load.
waveform_under_dialog=($((view_width / 2)) 200)

# --- the settings window ---------------------------------------------------------------------

# Its content, 400 x 280, centred across the screen less 200 px at each side, at that area's top.
settings_width=400
settings_height=280
settings_x=$(((screen_width - settings_width) / 2))
settings_top=200
# Where the content may stand: the window manager may put the frame's top at 200 instead, which
# puts the content a title bar lower; a few pixels either way.
settings_x_range=($((settings_x - 2)) $((settings_x + 2)))
settings_y_range=($((settings_top - 5)) $((settings_top + 25)))

# The device selector's boxes span 35 % to 95 % of the window's width: their middle.
selector_box_x=$((settings_width * 35 / 100 + settings_width * 60 / 100 / 2))
# From y 15 down, JUCE's device selector stacks the output and input boxes (24 px high, 6 px
# apart), the list of output channels (22 px a channel, two to four shown), 18 px, then the rate
# box and, 6 px below it, the buffer size box. The tap-to-JACK chain lists two channels; behind
# the rate converter four or more are listed, which puts the rate box two rows lower.
rate_box_top=$((15 + 2 * (24 + 6) + 2 * 22 + 6 + 12))
converter_rate_box_top=$((rate_box_top + 2 * 22))
# Points about the middle of the buffer size box (the tap-to-JACK chain) and of the rate box
# (behind the converter), where their lists are opened.
buffer_size_box=("$selector_box_x" $((rate_box_top + 24 + 6 + 13)))
converter_rate_box=("$selector_box_x" $((converter_rate_box_top + 14)))

# --- other windows ---------------------------------------------------------------------------

# Openbox's close button, in from the right end of a window's content and above its top.
close_button_offset=(11 11)
# JUCE's own file dialog: its file name box right of the middle and above the bottom; its Cancel
# button in from the right and above the bottom.
file_name_box_offset=(25 63)
cancel_button_offset=(145 24)
