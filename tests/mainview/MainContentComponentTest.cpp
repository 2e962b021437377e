/*
 * Shared fixture for the main view tests. SetUp makes a temporary folder with a home inside it,
 * points HOME there and hides every ALSA device, then builds the view; TearDown destroys the view
 * before deleting the folder. The helpers pump the message loop, poll a condition with a timeout,
 * answer a file chooser, write test tones with JUCE's writers, and render blocks through the view.
 * Another helper checks a lock from a second thread.
 */
#include "MainContentComponentTest.h"

#include "FileDialogAnswer.h"

#include <cmath>
#include <cstdlib>
#include <future>

void MainContentComponentTest::SetUp()
{
    folder = juce::File::createTempFile("mainview");
    folder.createDirectory();
    folder.getChildFile("home").createDirectory();
    // Set before the view is built, so paths under home resolve inside the temporary folder.
    setenv("HOME", folder.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    // No device is probed: with an empty ALSA configuration JUCE finds none, so no real audio
    // thread calls into the view and no ALSA plugin starts threads of its own.
    setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
    view = std::make_unique<MainContentComponent>();
}

void MainContentComponentTest::TearDown()
{
    // The view goes first, while the folder it may use still exists.
    view.reset();
    folder.deleteRecursively();
}

void MainContentComponentTest::pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

void MainContentComponentTest::clickAnswering(juce::Button& button, const juce::File& answer)
{
    FileDialogAnswer dialog(answer);
    // The click opens the chooser, which FileDialogAnswer answers with the given file.
    button.triggerClick();
    // The click runs the whole command, its modal loops included, before the pump returns.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return dialog.answered && dynamic_cast<juce::FileChooserDialogBox*>(
                                          juce::Component::getCurrentlyModalComponent()) == nullptr;
        }));
    EXPECT_EQ(dialog.title, "Select a file to SAVE to...");
}

bool MainContentComponentTest::freeForOtherThreads(juce::CriticalSection& lock,
                                                   const std::function<bool()>& whileHeld)
{
    // The lock is tried from another thread because a CriticalSection can be re-entered by its
    // owner. .get() waits for that thread, so the captured references stay valid; false means
    // another thread holds the lock.
    return std::async(std::launch::async,
                      [&]
                      {
                          if (!lock.tryEnter())
                              return false;
                          const bool result = whileHeld();
                          lock.exit();
                          return result;
                      })
        .get();
}

bool MainContentComponentTest::pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    // The condition is checked before each pump, so one that is true at once returns without
    // pumping.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump(10);
    }
    return true;
}

juce::File MainContentComponentTest::writeTone(const juce::String& name, double rate, int channels,
                                               double seconds, double frequency)
{
    const auto file = folder.getChildFile(name);
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return {};

    // Truncated: 22,050 Hz for 0.25 s gives 5,512 frames.
    const int length = static_cast<int>(rate * seconds);
    juce::AudioBuffer<float> audio(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample(c, i,
                            0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi *
                                                               frequency * (c + 1) * i / rate)));

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // 16 bits where the format offers it, otherwise 0.
    const int bits = format->getPossibleBitDepths().contains(16) ? 16 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {},
                                format->getQualityOptions().size() > 0 ? 5 : 0));
    if (writer == nullptr)
        return {};
    // Released only once the writer exists and owns the stream; on failure the unique_ptr deletes
    // it.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, length);
    return file;
}

juce::AudioBuffer<float> MainContentComponentTest::render(int blocks, int blockSize, int channels)
{
    // Each block is rendered into a scratch buffer, then appended at b × blockSize.
    juce::AudioBuffer<float> all(channels, blocks * blockSize);
    juce::AudioBuffer<float> block(channels, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        const juce::AudioSourceChannelInfo info(&block, 0, blockSize);
        view->getNextAudioBlock(info);
        for (int c = 0; c < channels; ++c)
            all.copyFrom(c, b * blockSize, block, c, 0, blockSize);
    }
    return all;
}
