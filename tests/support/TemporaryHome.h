#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME, and with it the user's application-data folder, at a fresh temporary folder for
    its lifetime; then restores HOME and deletes the folder. Test thread. */
class TemporaryHome
{
public:
    TemporaryHome() : folder(juce::File::createTempFile("home"))
    {
        if (const char* value = std::getenv("HOME"))
            realHome = value;
        folder.createDirectory();
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (realHome.isNotEmpty())
            setenv("HOME", realHome.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const juce::File folder;

private:
    juce::String realHome;
};
