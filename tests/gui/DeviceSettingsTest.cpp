/*
 * Checks that the device settings content, the device window and SettingsFiles write the
 * device-state file only once the manager holds explicit settings. It also checks the file's exact
 * text form and that unusable files are left unchanged. Each test runs with its own temporary
 * HOME. A global environment creates the window manager atoms once for all tests, and
 * RepaintRecorder counts repaint requests.
 */
#include "DeviceContentComponent.h"
#include "DeviceWindow.h"
#include "SettingsFiles.h"
#include "TemporaryHome.h"
#include "WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A fresh temporary HOME, so the device-state file lands in a folder of the test's own. No
// sound card is needed: the managers below either open nothing or fail to open a device, and
// only their explicit settings matter here.
class DeviceSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        temporaryHome = std::make_unique<TemporaryHome>();
        home = temporaryHome->folder;
        // Stops the test before anything is written if the settings path lies outside the
        // temporary home, where it could overwrite the real user's file.
        ASSERT_TRUE(SettingsFiles::getDeviceSettingsFile().isAChildOf(home));
    }

    void TearDown() override
    {
        temporaryHome.reset();
    }

    juce::File settingsFile() const
    {
        // The tests check this exact path; SetUp only proves that SettingsFiles' path lies under
        // `home`.
        return home.getChildFile(".config/Velmoran/Dravel/DravelSettings.xml");
    }

    // What the main view does at start when no usable file exists.
    static void startWithDefaults(juce::AudioDeviceManager& manager)
    {
        // No inputs, two outputs, no saved state, and fall back to the default device;
        // `createStateXml` then gives null, as the first test asserts.
        manager.initialise(0, 2, nullptr, true);
    }

    // What the main view does at start with a saved state; the device itself does not exist.
    static void startFromSavedState(juce::AudioDeviceManager& manager)
    {
        const auto saved =
            juce::parseXML("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Gone Output\""
                           " audioInputDeviceName=\"\" audioDeviceRate=\"44100.0\""
                           " audioDeviceBufferSize=\"256\"/>");
        // With a saved state and no fallback, the manager keeps these explicit settings even
        // though the device does not exist, so `createStateXml` is not null.
        manager.initialise(0, 2, saved.get(), false);
    }

    // What the selector does when the user picks "no device" for output.
    static void chooseNoDevice(juce::AudioDeviceManager& manager)
    {
        // A default setup names no devices; passing true marks it as chosen, which makes the state
        // explicit.
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        manager.setAudioDeviceSetup(setup, true);
    }

    std::unique_ptr<TemporaryHome> temporaryHome;
    juce::File home;
};

// Counts the repaint requests that reach the component it is attached to, from the component
// itself or from any of its children.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    // Both forms of invalidation count, so a whole-component repaint and an area repaint are each
    // one request.
    bool invalidateAll() override
    {
        ++requests;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++requests;
        return true;
    }
    void releaseResources() override {}

    int requests = 0;
};

// Settings windows are desktop windows: the window manager's atoms must exist on a bare display.
class WindowManagerAtomsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        atoms = std::make_unique<WindowManagerAtoms>();
    }
    void TearDown() override
    {
        atoms.reset();
    }

private:
    std::unique_ptr<WindowManagerAtoms> atoms;
};

// Registered during static initialisation; gtest takes ownership and runs SetUp before the first
// test and TearDown after the last.
[[maybe_unused]] testing::Environment* const windowManagerAtoms =
    testing::AddGlobalTestEnvironment(new WindowManagerAtomsEnvironment);

} // namespace

TEST_F(DeviceSettingsTest, DefaultsLeaveNoFileAndNoFolder)
{
    juce::AudioDeviceManager manager;
    startWithDefaults(manager);
    // Defaults give no state to save, so making and destroying the content below must write
    // neither the file nor its folder.
    ASSERT_EQ(manager.createStateXml(), nullptr);

    {
        DeviceContentComponent content(manager);
        EXPECT_EQ(content.getWidth(), 400);
        EXPECT_EQ(content.getHeight(), 200);
        // The selector takes the full width and fits its height to its controls.
        const auto selector = content.getChildComponent(0)->getBounds();
        EXPECT_EQ(selector.getWidth(), 400);
        EXPECT_GT(selector.getHeight(), 0);
    }

    EXPECT_FALSE(home.getChildFile(".config/Velmoran").exists());
}

TEST_F(DeviceSettingsTest, ExplicitSettingsAreWrittenWithDeclarationSpaceLineAndCrlf)
{
    using Start = void (*)(juce::AudioDeviceManager&);
    // Two ways to reach explicit settings: a restored saved state, and defaults followed by
    // choosing no device.
    const Start starts[] = {startFromSavedState, [](juce::AudioDeviceManager& manager)
                            {
                                startWithDefaults(manager);
                                chooseNoDevice(manager);
                            }};

    for (const auto start : starts)
    {
        // Deleted first, so each pass checks a file written during that same pass.
        settingsFile().deleteFile();

        juce::AudioDeviceManager manager;
        start(manager);
        const auto state = manager.createStateXml();
        ASSERT_NE(state, nullptr);

        {
            // The content only exists within this scope; making and destroying it alone must write
            // the file.
            DeviceContentComponent content(manager);
        }

        ASSERT_TRUE(settingsFile().existsAsFile());
        const auto text = settingsFile().loadFileAsString();
        // The expected start is the declaration, CRLF, an empty line, a line holding one space,
        // and then the element.
        EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n \r\n<DEVICESETUP "))
            << text;
        const int lineEnds = text.length() - text.removeCharacters("\n").length();
        EXPECT_GE(lineEnds, 3);
        // Removing each CRLF takes two characters per line end, so with 3 line ends the text must
        // shrink by 6; any bare LF would make the shrink smaller.
        EXPECT_EQ(text.length() - text.replace("\r\n", "").length(), 2 * lineEnds)
            << "every line ends with CRLF";

        const auto written = SettingsFiles::readDeviceState();
        ASSERT_NE(written, nullptr);
        // Passing false means attribute order does not matter, only the attributes and their
        // values.
        EXPECT_TRUE(written->isEquivalentTo(state.get(), false)) << text;

        // The next start hands the file to its manager, which then holds the same settings.
        juce::AudioDeviceManager next;
        next.initialise(0, 2, written.get(), false);
        const auto restored = next.createStateXml();
        ASSERT_NE(restored, nullptr);
        EXPECT_TRUE(restored->isEquivalentTo(state.get(), false));
    }
}

TEST_F(DeviceSettingsTest, UnusableFilesGiveNoStateAndStayAsTheyAre)
{
    // These include an empty file, text that is not XML, a declaration with no element, a cut-off
    // element and an empty tag.
    for (const char* content :
         {"", "not xml at all", "<?xml version=\"1.0\"?>", "<DEVICESETUP deviceType=\"AL", "<>"})
    {
        ASSERT_TRUE(settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(settingsFile().replaceWithText(content));

        const auto state = SettingsFiles::readDeviceState();
        EXPECT_EQ(state, nullptr) << content;

        juce::AudioDeviceManager manager;
        // True lets the manager fall back to defaults, since there is no state to restore.
        manager.initialise(0, 2, state.get(), true);
        {
            DeviceContentComponent shown(manager);
        }

        // Showing the content with an unusable file must leave it byte for byte as it was.
        EXPECT_EQ(settingsFile().loadFileAsString(), content);
    }

    // A missing file also gives null, and reading it must not create it.
    settingsFile().deleteFile();
    EXPECT_EQ(SettingsFiles::readDeviceState(), nullptr);
    EXPECT_FALSE(settingsFile().exists());
}

TEST_F(DeviceSettingsTest, PaintingTheContentAsksForNoRepaint)
{
    juce::AudioDeviceManager manager;
    startWithDefaults(manager);

    DeviceContentComponent content(manager);
    content.setVisible(true);
    auto* recorder = new RepaintRecorder;
    // The component takes ownership of the recorder, so it is not deleted here.
    content.setCachedComponentImage(recorder);
    // Set back to zero after attaching, so that only requests made after this point count.
    recorder->requests = 0;

    // Proves that the recorder sees a child's repaint, so the zero expected after painting is a
    // real result.
    content.getChildComponent(0)->repaint();
    ASSERT_GT(recorder->requests, 0) << "a repaint of the selector reaches the recorder";
    recorder->requests = 0;

    juce::Image image(juce::Image::ARGB, content.getWidth(), content.getHeight(), true);
    {
        juce::Graphics g(image);
        // Painting must not ask for a repaint; a paint that did would keep scheduling itself
        // again.
        content.paint(g);
    }

    EXPECT_EQ(recorder->requests, 0);
    // Opposite corners show the content fills its whole 400×200 area with the same colour the next
    // test expects as the window background.
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(image.getPixelAt(399, 199), juce::Colour(0xffd3d3d3));
}

TEST_F(DeviceSettingsTest, OpenShowsTheWindowBelowTheTopOfTheDisplayCentred)
{
    juce::AudioDeviceManager manager;
    startWithDefaults(manager);

    // The SafePointer turns null once the window is deleted, which the next test relies on.
    juce::Component::SafePointer<DeviceWindow> window(DeviceWindow::open(manager));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Audio settings");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xffd3d3d3));
    EXPECT_NE(dynamic_cast<DeviceContentComponent*>(window->getContentComponent()), nullptr);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr) << "the GUI tests run on a display";
    const auto area = display->userArea;
    const auto bounds = window->getBounds();
    EXPECT_EQ(bounds.getWidth(), 400);
    EXPECT_EQ(bounds.getHeight(), 280);
    // The window's top sits 200 px below the top of the display's user area, and it is centred
    // horizontally to within 1 px.
    EXPECT_EQ(bounds.getY(), area.getY() + 200);
    EXPECT_NEAR(bounds.getCentreX(), area.getCentreX(), 1);
    EXPECT_EQ(window->getContentComponent()->getBounds(), window->getLocalBounds());

    // Nothing else deletes the window in this test, so it is deleted here.
    delete window.getComponent();
}

TEST_F(DeviceSettingsTest, EveryEndOfTheWindowDeletesItAndSavesExplicitSettings)
{
    juce::AudioDeviceManager manager;
    startWithDefaults(manager);

    juce::Component::SafePointer<DeviceWindow> window(DeviceWindow::open(manager));
    // Pressing close deletes the window; with only default settings nothing is saved.
    window->closeButtonPressed();
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(home.getChildFile(".config/Velmoran").exists()) << "nothing to save yet";

    // After an explicit choice, the same close must now save the file.
    chooseNoDevice(manager);
    window = DeviceWindow::open(manager);
    window->closeButtonPressed();
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(settingsFile().existsAsFile());

    // The owner closing its auxiliary windows deletes the window directly: saved all the same.
    ASSERT_TRUE(settingsFile().deleteFile());
    window = DeviceWindow::open(manager);
    // A direct delete also saves, and the saved text parses back to a DEVICESETUP element.
    delete window.getComponent();
    EXPECT_EQ(window, nullptr);
    ASSERT_TRUE(settingsFile().existsAsFile());
    EXPECT_EQ(SettingsFiles::readDeviceState()->getTagName(), "DEVICESETUP");
}
