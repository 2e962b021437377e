#pragma once

#include "AvailableMemory.h"
#include "DravelLookAndFeel.h"
#include "MyTask.h"
#include "RotSlider.h"
#include "TimeSlider.h"
#include "WavBlockWriter.h"
#include "WaveToDravel.h"
#include "Waveform.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

/** The main view and controller: every control, the sample player with its two engines, the
    audio callbacks that feed the device and the live stream, file loading, the offline save and
    the mouse editing of the loop region.

    Threads. Everything runs on the message thread except `getNextAudioBlock`, which the audio
    device thread calls with the device manager's audio callback lock held. The message thread
    takes that lock whenever it replaces the sample or the engines or moves the positions (load,
    seek, the offline save), and never while it holds `writerLock`. `writerLock` guards
    `streamWriter` between the audio thread and the message thread; the play-head's own lock is
    never held together with it. While `renderBypass` is set the save thread owns `streamWriter`
    and nothing else closes or replaces it.

    Implementation by concern: MainContentComponent.cpp (construction and teardown),
    MainContentLayout.cpp, MainContentLoading.cpp, MainContentAudio.cpp, MainContentCommands.cpp
    and MainContentEvents.cpp.
*/
class MainContentComponent : public juce::AudioAppComponent,
                             public juce::ChangeListener,
                             private juce::Button::Listener,
                             private juce::Slider::Listener,
                             private juce::ComponentListener,
                             public juce::FileDragAndDropTarget,
                             public juce::Timer
{
public:
    /** Builds every control, opens the audio device from the saved device state with no inputs
        and two outputs, reads the properties file and lays itself out at 1000 x 512. */
    MainContentComponent();

    /** Shuts the audio down (closing an open stream file), closes the auxiliary windows and
        writes the properties file. */
    ~MainContentComponent() override;

    /** Mouse editing of the loop region while stopped, seeking while playing (presses and drags
        on the waveform arrive here unchanged). */
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Device (re)start at `sampleRate` Hz: a new rate reloads the current file at that rate, or
        converts the sample in memory when the file cannot be read again. A rate outside
        `lowestDeviceRate` to `highestDeviceRate` leaves the sample as it is, disables Play, Pause,
        "stream output" and "save output" until a supported rate returns, and tells the user in
        an asynchronous warning box. While a save runs the new rate waits for the save to end.
        Also gives the block buffer room for `samplesPerBlockExpected` frames of the device's
        channels (`outputChannels` without a device), so that the audio callback allocates
        nothing. Message thread. */
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;

    /** Device stop: playback ends at once and an open stream file is closed (not the save's
        file). Message thread. */
    void releaseResources() override;

    /** One device block: renders engines A and B, mixes B into A, limits the block to finite
        samples within full scale, moves the play-head and appends the block to the stream file.
        Audio thread, under the audio callback lock. Real-time safe: no allocation once
        `tempBuffer` has the block's size; the only locks are the play-head's and `writerLock`,
        each held for a moment. */
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    /** Pause blink, and the end of a stream whose writes failed. Message thread, every 300 ms. */
    void timerCallback() override;

    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;

    /** Keeps the transport buttons, the settings button and the stream file in step with the
        player's state. Message thread. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    /** Reads `file` whole, converts it to the device rate and gives it to the player with two new
        engines. A WAV or AIFF file is read only up to the whole frames it holds, and samples that
        are not finite numbers become 0. Returns false, changing nothing but stopping playback,
        when no format reads the file, when a WAV or AIFF file's structure is unsound (see
        `SampleFileCheck`), when a file named .mp3 holds no MPEG audio or decodes far beyond full
        scale (see `CompressedFileCheck`) or when it cannot be held: no device rate in 32,000 to
        196,000 Hz, more than 8 channels, more samples than an int counts or more memory than is
        available (see `AvailableMemory`). While a save runs it returns false at once and changes
        nothing at all. Message thread; the audio callback lock is held only while the new sample
        and engines are swapped in, so the device goes on being served silence meanwhile. */
    bool loadFile(const juce::File& file);

    /** Gives "stream output" and "save output" their idle look. Message thread. */
    void resetStreamButton();

    /** The output channels the view asks the device for. */
    static constexpr int outputChannels = 2;

    /** The device rates, in Hz, that the engines run at. */
    static constexpr double lowestDeviceRate = 32000.0;
    static constexpr double highestDeviceRate = 196000.0;

private:
    void addToButtonRow(juce::Component* c);
    void closeAllWindows();
    /** A settings window the user closed: the main window takes the keyboard back. */
    void componentBeingDeleted(juce::Component& window) override;

    void openFile();
    void startPlayback();
    void stopPlayback();
    void openSettings();
    void openStream();
    void closeStream();
    void saveOutput();
    void resetControls();
    void selectParameterSet();

    /** Asks for an output file and opens it in `streamWriter` as a 16-bit WAV at the device rate
        with the sample's channels, after recording the chosen folder under "save". False when
        cancelled or when the file cannot be written (the error box has been shown then). */
    bool openOutputFile();

    /** Closes `streamWriter`, if open, under `writerLock` (after a failed write the file keeps
        the frames that reached the disk) and resets the stream button; returns false when a
        write to an open file failed. */
    bool closeOutputFile();

    /** Takes `rate` (Hz) as the device rate: reloads or converts the sample for a new supported
        rate, or disables the transport and warns for a rate the engines cannot run at. */
    void applyDeviceRate(double rate);

    /** Enables or disables Play, Pause, "stream output" and "save output" together. */
    void setTransportEnabled(bool enabled);

    /** Converts the loaded sample in memory from `fromRate` to the device rate and re-creates
        both engines: the rate change's fallback when the file cannot be reloaded. Without the
        memory for the converted sample the engines are dropped, so nothing plays. */
    void convertLoadedSample(double fromRate);

    /** A sample at the device rate and the two engines that will play it, made away from the
        audio thread; after a swap, what the player held before. */
    struct PreparedSample
    {
        juce::AudioBuffer<float> sample;
        std::unique_ptr<Dravel> engineA;
        std::unique_ptr<Dravel> engineB;
    };

    /** `source`, whose rate is `ratio` times the device rate, converted to `length` frames at the
        device rate, with two new engines for its channels. Throws std::bad_alloc when memory
        runs out. Message thread, without the audio callback lock. */
    PreparedSample prepareSample(const juce::AudioBuffer<float>& source, double ratio, int length) const;

    /** Under the audio callback lock, and for no longer than a few swaps: stops the player,
        exchanges its sample and engines with the prepared ones and resets both positions and the
        loop region to the whole new sample. The old sample and engines come back in `prepared`,
        to be freed after the lock. Message thread. */
    void swapInSample(PreparedSample& prepared);

    /** Shows the player's sample and loop region in the waveform. */
    void showLoadedSample();

    /** For a mouse event on the waveform strip (in the coordinates of the component it acted
        on): false outside the hit area (the waveform widened by 4 px left and right) or with
        nothing loaded; else the column from 4 px left of the waveform, clamped to its width when
        `clamp` is set, and the sample under it. */
    bool waveformHit(const juce::MouseEvent& e, bool clamp, int& relX, juce::int64& sample) const;
    juce::int64 sampleAtColumn(int column) const;

    static void showWriteError();

    juce::TextButton openButton{"open"};
    juce::TextButton playButton{"play"};
    juce::TextButton pauseButton{"||"};
    juce::TextButton settingsButton{"settings"};
    juce::TextButton streamButton{"stream output"};
    juce::TextButton loopButton{"loop"};
    juce::TextButton naturaliseButton{"naturalise formants"};
    juce::TextButton freezeButton{"freeze"};
    juce::TextButton resetButton{"reset"};
    juce::TextButton aButton{"A"};
    juce::TextButton bButton{"B"};
    juce::TextButton saveButton{"save output"};
    juce::RotSlider mixSlider;
    juce::SnapSlider pitchSlider;
    juce::SnapSlider formantSlider;
    juce::TimeSlider speedSlider;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::AudioFormatManager formatManager;
    AvailableMemory availableMemory;
    WaveToDravel waveToDravel;
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;
    juce::PropertySet properties;
    MyTask saveTask;
    juce::String fileName;
    Waveform waveform;
    juce::File currentFilePath;
    /** The rate in Hz that the sample and the engines were made for; 0 before the first load. It
        differs from the device rate only while the device runs at a rate the engines cannot. */
    double loadedSampleRate = 0.0;
    /** A device rate reported while a save ran, applied when the save ends; 0 when none. */
    double pendingDeviceRate = 0.0;
    DravelLookAndFeel lookAndFeel;
    juce::Label pitchLabel;
    juce::Label speedLabel;
    juce::Label formantLabel;
    /** True while the offline save runs; the audio callback then outputs silence. */
    std::atomic<bool> renderBypass{false};
    juce::WavAudioFormat wavFormat;
    std::unique_ptr<WavBlockWriter> streamWriter;
    juce::FlexBox buttonRow;
    int blinkCounter = 0;
    double pitchMemory[2] = {0.0, 0.0};
    double formantMemory[2] = {0.0, 0.0};
    int selectedSet = 0;
    juce::CriticalSection writerLock;

    friend class MainContentComponentTest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainContentComponent)
};
