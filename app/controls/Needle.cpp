/*
 * Paints the play-head as a solid red strip that mouse clicks pass through.
 */
#include "Needle.h"

#include "DravelLookAndFeel.h"

Needle::Needle()
{
    setInterceptsMouseClicks(false, false);
}

void Needle::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(DravelLookAndFeel::red));
    g.fillRect(0, 0, getWidth(), getHeight());
}
