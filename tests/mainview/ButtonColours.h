#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The looks of "stream output" and "save output" that the main view's commands set.
namespace ButtonColours
{
constexpr juce::uint32 idle = 0xff2f4f4f;      // darkslategrey: no output file open
constexpr juce::uint32 waiting = 0xffb8860b;   // darkgoldenrod: a stream file waits for play
constexpr juce::uint32 recording = 0xffff0000; // red: the player runs into an open file

inline juce::uint32 of(const juce::Button& button)
{
    return button.findColour(juce::TextButton::buttonColourId).getARGB();
}
} // namespace ButtonColours
