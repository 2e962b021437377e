#pragma once

#include <juce_core/juce_core.h>

#include <memory>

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

/** "DravelSettings.xml" inside the settings folder: the audio device manager's state. */
juce::File getDeviceSettingsFile();

/** The root element of the device-state file, or null when the file is missing, empty or not
    well-formed. Does not create the folder. */
std::unique_ptr<juce::XmlElement> readDeviceState();

/** Writes `state` to the device-state file: the XML declaration (UTF-8), a line holding one
    space, then the element, with CRLF line ends. Creates the settings folder when needed; JUCE
    writes a temporary file and then replaces the target, so a failure (not reported) leaves the
    previous file as it was. */
void writeDeviceState(const juce::XmlElement& state);

/** Refills `properties` from the properties file: every "VALUE" child of its root with both a
    "name" and a "val" attribute. When the file is missing, empty or not well-formed, sets
    "open" to the folder that holds the application and "save" to the empty text instead.
    Reports nothing. */
void readProperties(juce::PropertySet& properties);

/** Writes `properties` to the properties file as a "prop" element, creating the settings
    folder when needed. The file is replaced whole or not at all; a failure is not reported. */
void writeProperties(const juce::PropertySet& properties);

} // namespace SettingsFiles
