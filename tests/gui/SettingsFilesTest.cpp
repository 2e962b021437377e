/*
 * Tests how SettingsFiles reads and writes the properties file under the user's application-data
 * folder. The fixture gives each test a fresh temporary HOME, so the settings folder starts out
 * missing and nothing carries over between tests. The helpers write raw text into the properties
 * file or read it back through readProperties, so the tests can compare defaults, round trips,
 * malformed files and a folder that cannot be created.
 */
#include "SettingsFiles.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Points the user's application-data folder at a fresh temporary HOME for the test's lifetime.
class SettingsFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // TemporaryHome must exist before getSettingsFolder is called, and the assertion ends the
        // test before its body runs if the folder would resolve outside the temporary home.
        temporaryHome = std::make_unique<TemporaryHome>();
        home = temporaryHome->folder;
        ASSERT_TRUE(SettingsFiles::getSettingsFolder().isAChildOf(home));
    }

    void TearDown() override
    {
        temporaryHome.reset();
    }

    void writeFile(const juce::String& content)
    {
        // The folder has to exist before the file can be written. ASSERT in a void helper returns
        // only from the helper, not from the calling test.
        ASSERT_TRUE(SettingsFiles::getSettingsFolder().createDirectory());
        ASSERT_TRUE(SettingsFiles::getPropertiesFile().replaceWithText(content));
    }

    static juce::StringPairArray read()
    {
        // The set starts empty, so every key that comes back came either from the file or from the
        // defaults readProperties supplies.
        juce::PropertySet properties;
        SettingsFiles::readProperties(properties);
        return properties.getAllProperties();
    }

    static juce::String applicationFolder()
    {
        // This is the default value expected for "open": the folder that holds the running test
        // executable.
        return juce::File::getSpecialLocation(juce::File::currentApplicationFile)
            .getParentDirectory()
            .getFullPathName();
    }

    std::unique_ptr<TemporaryHome> temporaryHome;
    juce::File home;
};

juce::StringArray keysOf(const juce::StringPairArray& values)
{
    return values.getAllKeys();
}

} // namespace

TEST_F(SettingsFilesTest, FirstStartDefaultsAreWrittenIntoANewSettingsFolder)
{
    // With no .config folder there is no file to read, so readProperties has to fall back to the
    // defaults.
    ASSERT_FALSE(home.getChildFile(".config").exists());

    juce::PropertySet properties;
    SettingsFiles::readProperties(properties);
    EXPECT_EQ(keysOf(properties.getAllProperties()), juce::StringArray({"open", "save"}));
    EXPECT_EQ(properties.getValue("open"), applicationFolder());
    EXPECT_EQ(properties.getValue("save"), "");

    SettingsFiles::writeProperties(properties);

    // writeProperties creates the nested folders itself. The file is a prop root with one child
    // per key in insertion order, and an empty value is still written as a val attribute.
    const auto file = home.getChildFile(".config/Velmoran/Dravel/DravelProperties.xml");
    ASSERT_TRUE(file.existsAsFile());
    const auto xml = juce::XmlDocument::parse(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(file.loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(xml->getTagName(), "prop");
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("name"), "open");
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("val"), applicationFolder());
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("name"), "save");
    EXPECT_TRUE(xml->getChildElement(1)->hasAttribute("val"));
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("val"), "");
}

TEST_F(SettingsFilesTest, RoundTripKeepsEveryKeyInOrder)
{
    juce::PropertySet properties;
    properties.setValue("open", "/music/takes & <drafts>");
    properties.setValue("save", juce::String(juce::CharPointer_UTF8("/renders/\"stimme\" \xc3\xbc")));
    properties.setValue("extra", "kept");
    // Setting open again changes its value but keeps its first position, which gives the order
    // open, save, extra. The ampersand, angle brackets, quotes and non-ASCII character must
    // survive escaping on the way out and back.
    properties.setValue("open", "/music/final");

    SettingsFiles::writeProperties(properties);
    const auto back = read();

    EXPECT_EQ(back, properties.getAllProperties());
    EXPECT_EQ(keysOf(back), juce::StringArray({"open", "save", "extra"}));
}

TEST_F(SettingsFilesTest, UnreadableFilesGiveTheDefaults)
{
    for (const auto* content : {"", "   \n", "not xml at all", "<prop><VALUE name=\"open\" val=\"/x\"/>",
                                "<prop><VALUE name=\"open\" val=\"/x></prop>"})
    {
        writeFile(content);
        const auto values = read();
        EXPECT_EQ(keysOf(values), juce::StringArray({"open", "save"})) << '"' << content << '"';
        EXPECT_EQ(values["open"], applicationFolder()) << '"' << content << '"';
        EXPECT_EQ(values["save"], "") << '"' << content << '"';
    }
}

TEST_F(SettingsFilesTest, ReadableFilesAreTakenAsTheyAreWithoutDefaults)
{
    struct Case
    {
        const char* content;
        juce::StringArray expected; // key, value, key, value...
    };

    // A file that parses is used as it is, so a root with no usable entries gives no keys instead
    // of the defaults. Per these cases, an entry counts only if it is a direct child named VALUE
    // in any letter case and has lowercase name and val attributes. The root's tag name is not
    // checked, and a repeated name keeps its last value.
    const Case cases[] = {
        {"<prop/>", {}},
        {"<prop><VALUE name=\"open\"/><VALUE val=\"/x\"/></prop>", {}},
        {"<prop><VALUE Name=\"open\" val=\"/x\"/></prop>", {}},
        {"<prop><group><VALUE name=\"open\" val=\"/x\"/></group></prop>", {}},
        {"<prop><OTHER name=\"open\" val=\"/x\"/></prop>", {}},
        {"<settings><value name=\"open\" val=\"/x\"/></settings>", {"open", "/x"}},
        {"<prop><VALUE name=\"save\" val=\"/s\" note=\"ignored\"/></prop>", {"save", "/s"}},
        {"<prop><VALUE name=\"k\" val=\"1\"/><VALUE name=\"k\" val=\"2\"/></prop>", {"k", "2"}},
        {"<prop><VALUE name=\"open\" val=\"/o\"/><VALUE name=\"extra\" val=\"e\"/></prop>",
         {"open", "/o", "extra", "e"}},
    };

    for (const auto& c : cases)
    {
        writeFile(c.content);
        const auto values = read();

        juce::StringArray flat;
        for (const auto& key : values.getAllKeys())
        {
            flat.add(key);
            flat.add(values[key]);
        }

        EXPECT_EQ(flat, c.expected) << c.content;
    }
}

TEST_F(SettingsFilesTest, AFolderThatCannotBeCreatedIsNotAnError)
{
    // A plain file where the first folder of the path belongs makes folder creation fail.
    // writeProperties must return quietly and leave that file alone, and the next read falls back
    // to the defaults.
    const auto blocker = home.getChildFile(".config/Velmoran");
    ASSERT_TRUE(blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE(blocker.replaceWithText("a file where the folder belongs"));

    juce::PropertySet properties;
    properties.setValue("open", "/x");
    SettingsFiles::writeProperties(properties);

    EXPECT_EQ(blocker.loadFileAsString(), "a file where the folder belongs");
    EXPECT_EQ(read()["open"], applicationFolder());
}
