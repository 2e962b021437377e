#pragma once

#include <juce_events/juce_events.h>

/** Keeps X events from waiting unseen. JUCE reads X events when its message loop finds the X
    connection readable, but every X call that waits for the server's reply (pointer queries,
    focus checks, syncs) also moves any events that have arrived meanwhile into Xlib's own queue,
    after which the connection no longer reads as readable. Such an event, a key release for
    one, then waits until the next one arrives: a shortcut's button stays drawn down and never
    clicks until the mouse moves. Every `intervalMs` milliseconds this finds events waiting in
    Xlib's queue and sends the application a message of its own through the server, which makes
    the connection readable so that JUCE handles them all.

    Message thread only: create it once the first window is on the desktop, delete it before the
    last window goes. Does nothing without an X display.
*/
class XEventWaker : private juce::Timer
{
public:
    /** Looks every `intervalMs` milliseconds. */
    explicit XEventWaker(int intervalMs = 10);
    ~XEventWaker() override;

private:
    void timerCallback() override;

    unsigned long wakeAtom = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(XEventWaker)
};
