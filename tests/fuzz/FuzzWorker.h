#pragma once

#include "MainContentComponentTest.h"

/** The fuzzer's child process: the real main view, built as the main view tests build it, with
    the device started at 48,000 Hz by hand. It loads each file it is sent through `loadFile`;
    after a load it presses Play, pulls the sample through `getNextAudioBlock` and measures what
    comes out. A file that crashes or hangs it takes only this process down: the driver sees
    that and starts another. Message thread (the process's main thread). */
class FuzzWorker : public MainContentComponentTest
{
public:
    /** Reads one file path a line from standard input until it ends; for each, writes a line to
        file descriptor 3: "loaded" or "refused", the loaded frames and channels, the count of
        loaded samples no reader wrote, of non-finite and of beyond-full-scale output samples, the output's
       finite peak, and how far the resident memory rose above where it was (kB). Writes "ready" first.
       Returns the process's exit status. */
    int run();

private:
    void TestBody() override {}
};
