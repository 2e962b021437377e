// Polls Xlib's event queue on a JUCE timer and, when events sit there unread, sends the first
// window a client message of its own so that JUCE's loop wakes and drains them. The atom is
// interned once, under the X lock, in the constructor; without a display there is no atom and no
// timer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventWaker.h"

#include <juce_gui_basics/juce_gui_basics.h>

XEventWaker::XEventWaker(int intervalMs)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // False lets the server create the atom when it does not exist yet.
    wakeAtom = juce::X11Symbols::getInstance()->xInternAtom(display, "_DRAVEL_WAKE", False);
    startTimer(intervalMs);
}

XEventWaker::~XEventWaker() = default;

void XEventWaker::timerCallback()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    // Any window of the application serves as target; with no window there is nowhere to send.
    auto* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer(0) : nullptr;
    if (display == nullptr || peer == nullptr)
        return;

    auto& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts only events Xlib already holds, without reading the connection, so zero
    // means nothing is stranded.
    if (x.xEventsQueued(display, QueuedAlready) == 0)
        return;

    // JUCE ignores client messages it does not know; this one only makes it read its queue.
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = reinterpret_cast<::Window>(peer->getNativeHandle());
    wake.xclient.message_type = wakeAtom;
    wake.xclient.format = 32;
    x.xSendEvent(display, wake.xclient.window, False, NoEventMask, &wake);
    // Flushed so the message leaves now instead of waiting in Xlib's output buffer.
    x.xFlush(display);
}
