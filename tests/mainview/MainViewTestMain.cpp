#include "WindowManagerAtoms.h"
#include "XErrorsNotFatal.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The save task's progress window is a desktop window, created with every view.
    const WindowManagerAtoms atoms;
    const XErrorsNotFatal xErrors;
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
