#pragma once

#include "WavBlockWriter.h"
#include "WaveToDravel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The offline save: renders the loop region once through engines A and B, with the live
    parameters and the same A-to-B mix, into the open WAV file, in 1024-frame blocks and as fast
    as the engines allow, behind the modal progress window "Saving audio...".

    Threads: `writer` and `source` are set on the message thread before each run; `run` renders
    on the task's own thread while the message thread holds the audio callback lock, so no audio
    callback renders meanwhile. The task never closes the file.
*/
class MyTask : public juce::ThreadWithProgressWindow
{
public:
    /** Frames per rendered block. */
    static constexpr int blockFrames = 1024;
    /** Blocks between settings of the progress bar, which has no use for more. */
    static constexpr int progressInterval = 33;
    /** A run ends after this many blocks in a row that produce no frame and move neither play
        position, in case the player never reaches `stopped`. */
    static constexpr int maxIdleBlocks = 64;

    /** Window "Saving audio...", progress bar, no cancel button, 10 s to stop the thread. */
    MyTask();
    ~MyTask() override = default;

    /** Starts the player, renders with looping off until it stops, and appends every block to
        `writer`. Ends early when asked to exit, when a write fails, or after `maxIdleBlocks`
        idle blocks. Save thread. */
    void run() override;

    /** Shows the progress window and runs the task, dispatching messages until it has ended.
        Unlike `runThread`, whose loop spins for good once the application has been asked to
        quit, a quit requested meanwhile asks the task to end and waits for it (up to 10 s), so
        the caller can close the file whole. Returns true when the task ran to its end. Message
        thread. */
    bool runModally();

    /** The open output file; not owned. */
    WavBlockWriter* writer = nullptr;
    /** The sample player; not owned. */
    WaveToDravel* source = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyTask)
};
