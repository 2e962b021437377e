#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The player broadcasts change messages, which need a message manager; this thread is the
// message thread of every test.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
