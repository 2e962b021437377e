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

void readProperties(juce::PropertySet& properties)
{
    if (const auto xml = juce::XmlDocument(getPropertiesFile()).getDocumentElement())
    {
        properties.restoreFromXml(*xml);
        return;
    }

    properties.setValue("open", juce::File::getSpecialLocation(juce::File::currentApplicationFile)
                                    .getParentDirectory()
                                    .getFullPathName());
    properties.setValue("save", juce::String());
}

void writeProperties(const juce::PropertySet& properties)
{
    const auto xml = properties.createXml("prop");
    const auto folder = getSettingsFolder();

    if (!folder.exists())
        folder.createDirectory();

    xml->writeTo(getPropertiesFile());
}

} // namespace SettingsFiles
