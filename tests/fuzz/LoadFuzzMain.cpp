/*
 * Entry point of the load fuzzer. With "--worker" as its only argument it runs a FuzzWorker inside
 * a GUI-initialised JUCE, which reads file paths from standard input. Otherwise it parses the
 * options into FuzzDriver::Options and returns the driver's result as the exit status.
 */
#include "FuzzDriver.h"
#include "FuzzWorker.h"
#include "WindowManagerAtoms.h"
#include "XErrorsNotFatal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>

namespace
{
const char* const usage =
    "usage: load_fuzz [--files N] [--jobs N] [--seed N] [--timeout SECONDS] [--memory-mb MB]\n"
    "                 [--out FOLDER] [--replay FILE...]\n"
    "Loads the seeds, then N mutants of them, through the main view's loadFile in worker\n"
    "processes, plays each loaded file and counts crashes, hangs, loads over the memory\n"
    "ceiling, loaded audio no reader wrote (ASan builds), and non-finite or beyond-full-scale\n"
    "output. --replay loads the given files\n"
    "instead. Needs a display (scripts/on-display.sh). Exit status 0 when nothing is found.\n";
}

int main(int argc, char** argv)
{
    // Worker mode needs exactly this one argument. The atoms and the X error handler are made
    // before JUCE starts and are destroyed after it shuts down.
    if (argc == 2 && std::strcmp(argv[1], "--worker") == 0)
    {
        const WindowManagerAtoms atoms;
        const XErrorsNotFatal xErrors;
        const juce::ScopedJuceInitialiser_GUI juce;
        FuzzWorker worker;
        return worker.run();
    }

    FuzzDriver::Options options;
    options.out = juce::File::getCurrentWorkingDirectory().getChildFile("load-fuzz");
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // An option given as the last argument, with no value after it, falls through to the usage
        // message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--files" && hasValue)
            options.files = juce::String(argv[++i]).getIntValue();
        else if (arg == "--jobs" && hasValue)
            options.jobs = std::max(1, juce::String(argv[++i]).getIntValue());
        else if (arg == "--seed" && hasValue)
            options.seed = juce::String(argv[++i]).getLargeIntValue();
        else if (arg == "--timeout" && hasValue)
            options.timeoutSeconds = juce::String(argv[++i]).getDoubleValue();
        else if (arg == "--memory-mb" && hasValue)
            options.memoryCeilingMb = juce::String(argv[++i]).getIntValue();
        else if (arg == "--out" && hasValue)
            options.out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (arg == "--replay")
            while (i + 1 < argc)
                options.replay.add(
                    juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]).getFullPathName());
        else
        {
            // Any unknown argument prints the usage and exits with status 2.
            std::cerr << usage;
            return 2;
        }
    }

    // Any std::exception the driver throws is printed and gives status 2, the same status as bad
    // usage.
    try
    {
        return FuzzDriver(options).run();
    }
    catch (const std::exception& e)
    {
        std::cerr << "load_fuzz: " << e.what() << std::endl;
        return 2;
    }
}
