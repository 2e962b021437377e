/*
 * Drives the main view's save, stream and open buttons through AudioPathTest. Each test answers
 * the file dialog, then checks the saved or streamed file, the player's transport, the button
 * texts and colours, the stored "save" and "open" properties, and the audio callback lock.
 * GatedEngine and WhenReady work together in one test: GatedEngine holds the save's render on its
 * own thread mid-run, and WhenReady restarts the device on the message thread while that render
 * waits, then releases it.
 */
#include "AudioPathTest.h"
#include "ButtonColours.h"
#include "FileDialogAnswer.h"

#include "DravelState.h"

using namespace MainViewSignals;

namespace
{
/** A real engine whose first parameter call from a thread other than the
   message thread waits until the test opens the gate, so that the test acts
   while the save is surely running. */
class GatedEngine : public Dravel
{
public:
    int setPitchSemitones(float semitones) override
    {
        // Only the first call off the message thread waits, because exchange lets a single caller
        // see false. Later calls, and calls on the message thread, pass straight through. The wait
        // gives up after 60 s.
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread() && !entered.exchange(true))
            opened.wait(60000);
        return Dravel::setPitchSemitones(semitones);
    }

    std::atomic<bool> entered{false};
    // Made manual-reset, so once opened it stays open for every later call.
    juce::WaitableEvent opened{true};
};

/** Runs `action` once on the message thread as soon as `ready` holds. */
class WhenReady : private juce::Timer
{
public:
    WhenReady(std::function<bool()> readyCondition, std::function<void()> actionToRun)
        : ready(std::move(readyCondition)), action(std::move(actionToRun))
    {
        // Polls every 5 ms on the message thread, so the condition and the action both run there.
        startTimer(5);
    }

    ~WhenReady() override
    {
        stopTimer();
    }

    // Set only after the action has run, so a test reading it after the save knows the action took
    // place.
    bool done = false;

private:
    void timerCallback() override
    {
        if (!ready())
            return;
        // Stopping before the action makes it run once, even if the action itself lets timers
        // fire.
        stopTimer();
        action();
        done = true;
    }

    std::function<bool()> ready;
    std::function<void()> action;
};

class SaveCommand : public AudioPathTest
{
protected:
    void clickPlay()
    {
        playButton().triggerClick();
        pump(20);
    }

    /** Checks the view is idle after a save: bypass off, no file open, the player stopped, the
        buttons idle and the audio callback lock free. */
    void expectIdleAfterSave()
    {
        EXPECT_FALSE(renderBypass().load());
        EXPECT_EQ(streamWriter(), nullptr);
        EXPECT_EQ(player().transportState.load(), TransportState::stopped);
        EXPECT_EQ(playButton().getButtonText(), "play");
        EXPECT_FALSE(playButton().getToggleState());
        EXPECT_EQ(streamButton().getButtonText(), "stream output");
        EXPECT_EQ(ButtonColours::of(streamButton()), ButtonColours::idle);
        EXPECT_EQ(ButtonColours::of(saveButton()), ButtonColours::idle);
        EXPECT_TRUE(freeForOtherThreads(deviceManager().getAudioCallbackLock()));
    }

    /** Checks `file` holds a 16-bit `rate` Hz rendering of a 0.5 s, 0.5-amplitude tone of
        `hertz` Hz, once. */
    static void expectSavedTone(const juce::File& file, double hertz, double rate = 48000.0)
    {
        SCOPED_TRACE(file.getFileName());
        const auto saved = readFile(file);
        ASSERT_TRUE(saved.ok);
        EXPECT_EQ(saved.bitsPerSample, 16);
        EXPECT_EQ(saved.sampleRate, rate);
        // The length lies between half a second and four blocks more. At 48000 Hz that is at least
        // 24000 frames, which a second pass would exceed.
        EXPECT_GE(saved.length, static_cast<juce::int64>(rate / 2));
        EXPECT_LT(saved.length, static_cast<juce::int64>(rate / 2) + 4 * MyTask::blockFrames);
        // At 48000 Hz, middle is 6000, so both measurements cover frames 6000 to 18000, which is
        // 0.125 s to 0.375 s. A 0.5 amplitude sine has an RMS of 0.5/√2, about 0.354.
        const int middle = static_cast<int>(rate / 8);
        EXPECT_NEAR(frequency(saved.audio, 0, middle, middle * 2, rate), hertz, 2.0);
        EXPECT_NEAR(saved.audio.getRMSLevel(0, middle, middle * 2), 0.354, 0.05);
    }

    /** Plays 30 blocks and checks they hold a 0.5-amplitude tone of `hertz` Hz. */
    void expectPlaysTone(double hertz)
    {
        clickPlay();
        ASSERT_EQ(player().transportState.load(), TransportState::playing);
        const auto out = play(30);
        // Skips the first 4096 frames of output, then measures the rest.
        EXPECT_NEAR(frequency(out, 0, 4096, out.getNumSamples() - 4096, deviceRate), hertz, 2.0);
        EXPECT_NEAR(out.getRMSLevel(0, 4096, out.getNumSamples() - 4096), 0.354, 0.05);
        player().stopImmediately();
        pump(20);
    }

    int wavFilesIn(const juce::File& where) const
    {
        return where.getNumberOfChildFiles(juce::File::findFiles, "*.wav");
    }
};
} // namespace

TEST_F(SaveCommand, AfterASaveTheSamplePlaysAgainAndOpenLoadsANewFile)
{
    // Saving while playing must stop the player. After the save the same sample plays again, and
    // Open still loads a new file.
    const auto tone440 = writeTone("tone.wav", 48000.0, 1, 0.5, 440.0);
    ASSERT_TRUE(view->loadFile(tone440));
    clickPlay();
    play(4);
    ASSERT_EQ(player().transportState.load(), TransportState::playing);

    const auto saved = folder.getChildFile("saved.wav");
    clickAnswering(saveButton(), saved);

    expectSavedTone(saved, 440.0);
    expectIdleAfterSave();
    expectPlaysTone(440.0);

    const auto tone660 = writeTone("other.wav", 44100.0, 2, 0.5, 660.0);
    FileDialogAnswer dialog(tone660);
    openButton().triggerClick();
    // Waits until the dialog has been answered and the view's current file is the new tone.
    ASSERT_TRUE(pumpUntil([&] { return dialog.answered && currentFilePath() == tone660; }));
    EXPECT_EQ(dialog.title, "Select an audio file...");
    EXPECT_EQ(player().sampleBuffer.getNumChannels(), 2);
    // The 0.5 s file written at 44100 Hz is held at the 48000 Hz device rate as 24000 frames.
    EXPECT_EQ(player().sampleBuffer.getNumSamples(), 24000);
    expectPlaysTone(660.0);
}

TEST_F(SaveCommand, TwoSavesInARowGiveTwoFilesEachWithItsOwnPitch)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.5, 440.0)));
    // A save updates "save" to the chosen folder and must leave "open" as it was.
    const auto openBefore = properties().getValue("open");

    struct Case
    {
        const char* folderName;
        double pitch;
        double hertz;
    };
    // 12 semitones up doubles 440 Hz to 880 Hz. Both files are checked only after both saves, so
    // the second save cannot have overwritten the first.
    const Case cases[] = {{"one", 0.0, 440.0}, {"two", 12.0, 880.0}};
    for (const auto& c : cases)
    {
        pitchSlider().setValue(c.pitch, juce::sendNotificationSync);
        const auto where = folder.getChildFile(c.folderName);
        ASSERT_TRUE(where.createDirectory());
        clickAnswering(saveButton(), where.getChildFile("saved.wav"));
        expectIdleAfterSave();
        EXPECT_EQ(properties().getValue("save"), where.getFullPathName());
        EXPECT_EQ(properties().getValue("open"), openBefore);
    }
    for (const auto& c : cases)
        expectSavedTone(folder.getChildFile(c.folderName).getChildFile("saved.wav"), c.hertz);
}

TEST_F(SaveCommand, CancellingTheDialogWritesNothingAndLeavesSaveStoppedAndAStreamPlaying)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.5, 440.0)));
    // A marker value that a cancelled dialog must leave untouched.
    properties().setValue("save", "/before");
    struct Case
    {
        juce::TextButton* button;
        TransportState after;
    };
    // Cancelling Save leaves the player stopped, while cancelling the stream leaves it playing.
    for (const auto& c :
         {Case{&saveButton(), TransportState::stopped}, Case{&streamButton(), TransportState::playing}})
    {
        SCOPED_TRACE(c.button->getButtonText().toStdString());
        clickPlay();
        ASSERT_EQ(player().transportState.load(), TransportState::playing);
        const int filesBefore = wavFilesIn(folder);

        // An empty file answers the dialog as a cancel.
        clickAnswering(*c.button, {});

        EXPECT_EQ(player().transportState.load(), c.after);
        EXPECT_EQ(playButton().getButtonText(), c.after == TransportState::stopped ? "play" : "stop");
        EXPECT_EQ(wavFilesIn(folder), filesBefore);
        EXPECT_EQ(streamWriter(), nullptr);
        EXPECT_FALSE(renderBypass().load());
        EXPECT_EQ(properties().getValue("save"), "/before");
        EXPECT_EQ(streamButton().getButtonText(), "stream output");
        player().stopImmediately();
        pump(20);
    }
}

TEST_F(SaveCommand, AStreamOpenedWhilePlayingOrPausedShowsRecordingInRed)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 2.0, 440.0)));
    struct Case
    {
        const char* name;
        bool play;
        bool pause;
        const char* text;
        juce::uint32 colour;
        int blocksInFile; // of 3 blocks rendered as opened and 4 more after a pause ends
    };
    // Stopped waits for play, so the file gets 0 blocks. Playing records the 3 + 4 = 7 blocks.
    // Paused records only the 4 blocks after the pause ends.
    const Case cases[] = {
        {"stopped", false, false, "waiting play", ButtonColours::waiting, 0},
        {"playing", true, false, "RECORDING", ButtonColours::recording, 7},
        {"paused", true, true, "RECORDING", ButtonColours::recording, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.play)
            clickPlay();
        if (c.pause)
        {
            pauseButton().triggerClick();
            pump(20);
            ASSERT_TRUE(player().paused.load());
        }

        const auto file = folder.getChildFile(juce::String(c.name) + ".wav");
        clickAnswering(streamButton(), file);
        EXPECT_EQ(streamButton().getButtonText(), c.text);
        EXPECT_EQ(ButtonColours::of(streamButton()), c.colour);
        ASSERT_NE(streamWriter(), nullptr);

        play(3);
        if (c.pause)
        {
            pauseButton().triggerClick();
            pump(20);
            ASSERT_FALSE(player().paused.load());
        }
        play(4);
        streamButton().triggerClick();
        pump(20);
        EXPECT_EQ(streamWriter(), nullptr);
        // File length is in frames, so the number of blocks is multiplied by blockSize.
        EXPECT_EQ(readFile(file).length, c.blocksInFile * blockSize);
        player().stopImmediately();
        pump(20);
    }
}

TEST_F(SaveCommand, ADeviceRestartDuringASaveWaitsForItsEnd)
{
    const auto file = writeTone("tone.wav", 48000.0, 1, 0.5, 440.0);
    ASSERT_TRUE(view->loadFile(file));
    // engineA takes ownership of the raw pointer. Swapping it under the audio callback lock keeps
    // any callback from running during the swap.
    auto* gated = new GatedEngine();
    {
        const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
        player().engineA.reset(gated);
        gated->initialise(48000, 1, 1);
    }
    // Kept so the action can check that the restart did not replace the sample buffer while the
    // save was running.
    const auto* data = player().sampleBuffer.getReadPointer(0);

    bool sampleKeptDuringSave = false;
    // Fires once the save thread is held in the gate and the render bypass is on. The action
    // restarts the device at 44100 Hz, records whether the sample, engine and rate stayed the
    // same, then opens the gate so the save can finish.
    const WhenReady restart([&] { return gated->entered.load() && renderBypass().load(); },
                            [&]
                            {
                                view->prepareToPlay(blockSize, 44100.0);
                                sampleKeptDuringSave = player().sampleBuffer.getReadPointer(0) == data &&
                                                       player().engineA.get() == gated &&
                                                       player().sampleRate == 48000.0;
                                gated->opened.signal();
                            });
    const auto saved = folder.getChildFile("saved.wav");
    clickAnswering(saveButton(), saved);

    EXPECT_TRUE(restart.done);
    EXPECT_TRUE(sampleKeptDuringSave);
    expectSavedTone(saved, 440.0);
    expectIdleAfterSave();

    // The new rate took effect once the save had ended.
    deviceRate = 44100.0;
    EXPECT_EQ(player().sampleRate, 44100.0);
    // 0.5 s at 44100 Hz is 22050 frames, give or take one from resampling.
    EXPECT_NEAR(player().sampleBuffer.getNumSamples(), 22050, 1);
    ASSERT_NE(player().engineA->state, nullptr);
    EXPECT_EQ(player().engineA->state->sampleRate, 44100.0f);
    expectPlaysTone(440.0);
}

TEST_F(SaveCommand, AFileThatCannotBeCreatedStillRecordsItsFolder)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 48000.0, 1, 0.5, 440.0)));
    // A plain file where a folder is expected, so creating out.wav inside it fails for both Save
    // and stream.
    const auto blocker = folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder would be"));
    for (auto* button : {&saveButton(), &streamButton()})
    {
        SCOPED_TRACE(button->getButtonText().toStdString());
        properties().setValue("save", "/before");
        clickAnswering(*button, blocker.getChildFile("out.wav"));
        // The failure shows a modal error box. Dismissing it lets the check go on.
        auto* box = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Error saving file");
        box->exitModalState(0);
        pump(20);

        // The folder chosen is stored even though the file could not be created.
        EXPECT_EQ(properties().getValue("save"), blocker.getFullPathName());
        EXPECT_EQ(streamWriter(), nullptr);
        EXPECT_FALSE(renderBypass().load());
        EXPECT_EQ(streamButton().getButtonText(), "stream output");
    }
}
