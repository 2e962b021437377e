/*
 * Reads the meminfo file on every call and returns three quarters of the last "MemAvailable" value
 * given in kB, or of the machine's total memory otherwise.
 */
#include "AvailableMemory.h"

AvailableMemory::AvailableMemory(juce::File file) : meminfo(std::move(file)) {}

double AvailableMemory::usableBytes() const
{
    juce::StringArray lines;
    meminfo.readLines(lines);
    // Megabytes times 1,048,576 gives bytes.
    double available = juce::SystemStats::getMemorySizeInMegabytes() * 1048576.0;
    for (const auto& line : lines)
        if (line.startsWith("MemAvailable:") && line.trimEnd().endsWith(" kB"))
            available = static_cast<double>(line.fromFirstOccurrenceOf(":", false, false).getLargeIntValue()) * 1024.0;
    return 0.75 * available;
}
