#pragma once

#include <juce_core/juce_core.h>

/** Where the application keeps its settings between runs, and the properties file that
    remembers the folders of the open and save dialogs ("open" and "save").

    Message thread only; file access, never called from the audio thread.
*/
namespace SettingsFiles
{

/** The folder "Velmoran/Dravel" inside the user's application-data folder (it may not exist). */
juce::File getSettingsFolder();

/** "DravelProperties.xml" inside the settings folder. */
juce::File getPropertiesFile();

/** Refills `properties` from the properties file: every "VALUE" child of its root with both a
    "name" and a "val" attribute. When the file is missing, empty or not well-formed, sets
    "open" to the folder that holds the application and "save" to the empty text instead.
    Reports nothing. */
void readProperties(juce::PropertySet& properties);

/** Writes `properties` to the properties file as a "prop" element, creating the settings
    folder when needed. The file is replaced whole or not at all; a failure is not reported. */
void writeProperties(const juce::PropertySet& properties);

} // namespace SettingsFiles
