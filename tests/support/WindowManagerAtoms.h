#pragma once

/** On an X server where no window manager has interned its atoms (a bare Xvfb), JUCE 7.0.5 looks
    them up without creating them and sends property requests for atom 0 when it creates a
    desktop window; Xlib's default error handler then ends the process. An object of this class
    interns them on a connection of its own, opened before JUCE opens its display and kept open
    while it lives, because the server forgets every atom when its last client leaves. Main
    thread, before JUCE's GUI initialiser. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    void* display; // an Xlib Display, kept out of this header: Xlib's macros clash with JUCE's names
};
