#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // JUCE looks these window-manager atoms up without creating them; on a bare test display
    // (no window manager) they do not exist, and the first top-level window the view creates
    // (the save task's progress window) fails with an X error. The connection stays open: the
    // server forgets every atom when its last client leaves.
    auto* display = XOpenDisplay(nullptr);
    if (display != nullptr)
    {
        for (const char* name :
             {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
              "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
              "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS"})
            XInternAtom(display, name, False);
    }

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (display != nullptr)
        XCloseDisplay(display);
    return result;
}
