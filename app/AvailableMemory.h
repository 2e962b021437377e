#pragma once

#include <juce_core/juce_core.h>

/** The memory the machine can still give without swapping, as the kernel estimates it
    ("MemAvailable" in /proc/meminfo), so that a load or a conversion that would not fit is
    refused before it allocates. Message thread; reads the file on every call, never on the
    audio thread. */
class AvailableMemory
{
public:
    /** Reads `meminfo`, a file in the form of /proc/meminfo; tests give a file of their own. */
    explicit AvailableMemory(juce::File meminfo = juce::File("/proc/meminfo"));

    /** The bytes a load may take now: three quarters of the available memory, so that the rest
        stays free for everything else. Without a readable "MemAvailable" line the machine's
        whole memory stands for the available memory. */
    double usableBytes() const;

private:
    juce::File meminfo;
};
