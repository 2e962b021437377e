#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Puts `window`, a top-level window that is already complete (title bar, content, size,
    resizability) and placed, on the desktop, shows it and paints it at once.

    On X11, JUCE re-creates and maps a window on the desktop whenever its title bar or its
    resizability changes, and the window manager places each window it sees mapped; so a window
    goes on the desktop only once it is complete and placed, and is mapped once, where it
    belongs. With its first paint JUCE sends the window's bounds to the X server again, taking the
    position it last read back, which can still be where the window was created while the window
    manager places it; so it paints now, while its bounds are its own.

    Message thread. */
void showOnDesktopOnce(juce::TopLevelWindow& window);
