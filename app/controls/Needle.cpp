#include "Needle.h"

Needle::Needle()
{
    setInterceptsMouseClicks(false, false);
}

void Needle::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xffff0000));
    g.fillRect(0, 0, getWidth(), getHeight());
}
