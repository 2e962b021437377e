/*
 * Opens a second X connection and interns a fixed list of window-manager atoms on it, creating any
 * the server lacks; the connection stays open until the destructor closes it, so the atoms outlive
 * JUCE's own lookups. When the display cannot be opened, the constructor returns early and the
 * destructor does nothing.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

WindowManagerAtoms::WindowManagerAtoms() : display(XOpenDisplay(nullptr))
{
    if (display == nullptr)
    {
        // Listing the tests needs no display; running them with one that cannot be opened does.
        if (std::getenv("DISPLAY") != nullptr)
            std::fprintf(stderr, "WindowManagerAtoms: cannot open the X display %s\n",
                         std::getenv("DISPLAY"));
        return;
    }
    // Passing False creates the atom when missing; the returned atom itself is not needed.
    for (const char* name :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
          "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
          "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
          "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS"})
        XInternAtom(static_cast<Display*>(display), name, False);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}
