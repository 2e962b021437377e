/*
 * Adds the window to the desktop, shows it and forces its first paint at once.
 */
#include "ShowOnDesktopOnce.h"

void showOnDesktopOnce(juce::TopLevelWindow& window)
{
    window.addToDesktop();
    window.setVisible(true);
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
