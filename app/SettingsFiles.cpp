/*
 * Builds every settings path from the user's application-data folder, then reads and writes the
 * device-state and properties XML files there. Readers and writers share only these path
 * functions, so a name changed in one getter reaches both sides.
 */
#include "SettingsFiles.h"

namespace SettingsFiles
{

juce::File getSettingsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmoran")
        .getChildFile("Dravel");
}

juce::File getPropertiesFile()
{
    return getSettingsFolder().getChildFile("DravelProperties.xml");
}

juce::File getDeviceSettingsFile()
{
    return getSettingsFolder().getChildFile("DravelSettings.xml");
}

std::unique_ptr<juce::XmlElement> readDeviceState()
{
    return juce::XmlDocument(getDeviceSettingsFile()).getDocumentElement();
}

void writeDeviceState(const juce::XmlElement& state)
{
    juce::XmlElement::TextFormat format;
    format.dtd = " ";
    format.customEncoding = "UTF-8";
    // Created first so the file write has a folder to land in; an existing folder is left as it
    // is.
    getSettingsFolder().createDirectory();
    state.writeTo(getDeviceSettingsFile(), format);
}

void readProperties(juce::PropertySet& properties)
{
    // A parsed root replaces the defaults below entirely; nothing is merged with values already in
    // the set.
    if (const auto xml = juce::XmlDocument(getPropertiesFile()).getDocumentElement())
    {
        properties.restoreFromXml(*xml);
        return;
    }

    // Reached only for a missing or unparsable file: the open dialog then starts in the folder
    // that holds the application.
    properties.setValue("open", juce::File::getSpecialLocation(juce::File::currentApplicationFile)
                                    .getParentDirectory()
                                    .getFullPathName());
    properties.setValue("save", juce::String());
}

void writeProperties(const juce::PropertySet& properties)
{
    const auto xml = properties.createXml("prop");
    const auto folder = getSettingsFolder();

    // Unlike writeDeviceState this checks first; either way the folder must exist before the
    // write.
    if (!folder.exists())
        folder.createDirectory();

    xml->writeTo(getPropertiesFile());
}

} // namespace SettingsFiles
