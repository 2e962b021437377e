#include "Benchmarks.h"
#include "CompressedFileCheck.h"
#include "HeapCounter.h"
#include "MainContentComponent.h"
#include "Waveform.h"
#include "WindowManagerAtoms.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

// Loading a long file: a 10-minute stereo 16-bit WAV at 44,100 Hz opened through the main view's
// own loadFile with the device at 48,000 Hz (read whole, converted, two engines built, waveform
// drawn), and the waveform's rebuild on each resize of the window for the converted sample. Then
// what checking that a file named .mp3 is MPEG audio costs on a 20-minute MP3 (and MP2), beside
// its whole load. The main view needs JUCE's GUI, so this section needs an X display (xvfb-run
// will do).

namespace
{
constexpr double fileRate = 44100.0;
constexpr double deviceRate = 48000.0;
constexpr int channels = 2;
constexpr double seconds = 600.0;
constexpr double mp3Seconds = 1200.0;
constexpr int loads = 3;
// The waveform's size in a window of the default 1000 x 512 pixels.
constexpr int waveformWidth = 992;
constexpr int waveformHeight = 244;

// A tone per channel whose level swells and fades every 20 s, so the waveform's peaks vary.
void fill(juce::AudioBuffer<float>& buffer, juce::int64 firstFrame, double rate)
{
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* out = buffer.getWritePointer(c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = static_cast<double>(firstFrame + i) / rate;
            out[i] = static_cast<float>(0.5 * std::sin(twoPi * 220.0 * (c + 1) * t) *
                                        (0.6 + 0.4 * std::sin(twoPi * 0.05 * t)));
        }
    }
}

bool writeLongFile(const juce::File& file, double length)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), fileRate, channels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    const auto total = static_cast<juce::int64>(fileRate * length);
    juce::AudioBuffer<float> block(channels, 65536);
    for (juce::int64 frame = 0; frame < total; frame += block.getNumSamples())
    {
        const int n = static_cast<int>(std::min<juce::int64>(block.getNumSamples(), total - frame));
        fill(block, frame, fileRate);
        if (!writer->writeFromAudioSampleBuffer(block, 0, n))
            return false;
    }
    return true;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
double statusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    return -1.0;
}

// Sets the peak resident size (VmHWM) back to the current one, so the next peak read is the load's.
bool resetPeakResidentSize()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    return !clearRefs.fail();
}

// CPU time of the calling thread: loadFile does all its work on it, so this leaves out the time
// other work on the machine takes from it.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double mib(long long bytes)
{
    return static_cast<double>(bytes) / 1048576.0;
}

// Stands in for the audio device: takes the audio callback lock every 100 us, as a device
// callback would, and keeps the longest time it had to wait for it.
class LockWatcher
{
public:
    explicit LockWatcher(juce::CriticalSection& lock)
        : thread(
              [this, &lock]
              {
                  while (running.load())
                  {
                      const auto asked = std::chrono::steady_clock::now();
                      {
                          const juce::ScopedLock held(lock);
                      }
                      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - asked;
                      longest = std::max(longest, waited.count());
                      std::this_thread::sleep_for(std::chrono::microseconds(100));
                  }
              })
    {
    }

    // The longest wait in seconds, once the watcher has stopped.
    double stop()
    {
        running.store(false);
        thread.join();
        return longest;
    }

private:
    std::atomic<bool> running{true};
    double longest = 0.0;
    std::thread thread;
};

// Loads `file` through the main view and rebuilds the waveform, printing the figures.
void measure(const juce::File& file)
{
    const WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI gui;
    bool loaded = true;
    std::vector<double> loadSeconds, loadCpuSeconds, lockWaits;
    double residentBefore = 0.0, residentPeak = 0.0;
    bool peakIsTheLoads = false;
    HeapCounter::Counts heap{};
    {
        MainContentComponent view;
        // The benchmark plays the device itself: no device callback may run beside the loads.
        view.shutdownAudio();
        view.prepareToPlay(512, deviceRate);
        for (int k = 0; k < loads && loaded; ++k)
        {
            if (k == 0)
            {
                residentBefore = statusMiB("VmRSS");
                peakIsTheLoads = resetPeakResidentSize();
                HeapCounter::start();
            }
            LockWatcher watcher(view.deviceManager.getAudioCallbackLock());
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuSeconds();
            loaded = view.loadFile(file);
            loadCpuSeconds.push_back(threadCpuSeconds() - cpuStart);
            loadSeconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            lockWaits.push_back(watcher.stop());
            if (k == 0)
            {
                heap = HeapCounter::stop();
                residentPeak = statusMiB("VmHWM");
            }
        }
    }
    if (!loaded)
    {
        std::printf("  failed: loadFile refused the file\n");
        return;
    }

    std::printf("  %-46s %9.2f s (median of %d)\n", "load time", bench::median(loadSeconds), loads);
    std::printf("  %-46s %9.2f s\n", "CPU time of the loading thread", bench::median(loadCpuSeconds));
    std::printf("  %-46s %9.3f ms (longest of %d)\n", "longest wait for the audio lock during a load",
                *std::max_element(lockWaits.begin(), lockWaits.end()) * 1e3, loads);
    if (peakIsTheLoads)
        std::printf("  %-46s %9.1f MiB\n", "peak resident memory added by the first load",
                    residentPeak - residentBefore);
    else
        std::printf("  %-46s %9.1f MiB\n", "peak resident memory of the process", residentPeak);
    std::printf("  %-46s %9.1f MiB\n", "heap asked for by the first load", mib(heap.bytes));
    std::printf("  %-46s %9.1f MiB\n", "heap held after it (sample, engines, waveform)", mib(heap.heldBytes));

    juce::AudioBuffer<float> converted(channels, static_cast<int>(deviceRate * seconds));
    fill(converted, 0, deviceRate);
    Waveform waveform;
    waveform.setSize(waveformWidth, waveformHeight);
    const double rebuild =
        bench::medianNanoseconds([&] { waveform.setAudio(converted, file.getFileName()); }, 7, 0.2);
    std::printf("  %-46s %9.1f ms\n", "waveform rebuild per resize (992 x 244 px)", rebuild * 1e-6);
}
// Encodes `wav` with sox into `out`, whose extension picks MP3 or MP2, at `kbps`.
bool encode(const juce::File& wav, const juce::File& out, int kbps)
{
    juce::ChildProcess sox;
    return sox.start(juce::StringArray{"sox", wav.getFullPathName(), "-C", juce::String(kbps),
                                       out.getFullPathName()}) &&
           sox.waitForProcessToFinish(600000) && sox.getExitCode() == 0;
}

// What the checks of a file named .mp3 cost on `file`, beside its whole load.
void measureMp3Checks(const juce::File& file)
{
    const WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI gui;
    const double stream = bench::medianNanoseconds(
        [&file]
        {
            juce::FileInputStream raw(file);
            juce::BufferedInputStream in(raw, 1 << 16);
            const bool holds = CompressedFileCheck::holdsMp3Stream(in);
            bench::keep(&holds);
        },
        7, 0.2);
    std::printf("  %-46s %9.3f ms\n", "holds an MPEG audio stream (file opened too)", stream * 1e-6);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<double> opens;
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int k = 0; k < 3; ++k)
    {
        const auto start = std::chrono::steady_clock::now();
        reader = CompressedFileCheck::createReaderFor(formats, file);
        opens.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (reader == nullptr)
    {
        std::printf("  failed: the file does not open\n");
        return;
    }
    std::printf("  %-46s %9.1f ms\n", "opening, the stream check and the length walk",
                bench::median(opens) * 1e3);

    MainContentComponent view;
    view.shutdownAudio();
    view.prepareToPlay(512, deviceRate);
    std::vector<double> loadSeconds;
    for (int k = 0; k < loads; ++k)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!view.loadFile(file))
        {
            std::printf("  failed: loadFile refused the file\n");
            return;
        }
        loadSeconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("  %-46s %9.2f s (median of %d)\n", "whole load by loadFile at 48,000 Hz",
                bench::median(loadSeconds), loads);
}
} // namespace

void runLoadBenchmark()
{
    std::printf("Load: 10-minute stereo 16-bit WAV at 44,100 Hz, loaded by MainContentComponent::loadFile "
                "at 48,000 Hz\n");
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
    {
        std::printf("  skipped: the main view needs an X display (run under xvfb-run)\n");
        return;
    }

    const auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("dravel-load", "");
    folder.getChildFile("home").createDirectory();
    // The view reads and writes its settings files in HOME: keep the user's own out of reach.
    setenv("HOME", folder.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    const auto file = folder.getChildFile("long.wav");
    if (writeLongFile(file, seconds))
        measure(file);
    else
        std::printf("  failed: cannot write %s\n", file.getFullPathName().toRawUTF8());

    const auto wav = folder.getChildFile("twenty.wav");
    const auto mp3 = folder.getChildFile("twenty.mp3");
    const auto mp2 = folder.getChildFile("twenty-mp2.mp3");
    const auto mp2Encoded = folder.getChildFile("twenty.mp2");
    if (!writeLongFile(wav, mp3Seconds) || !encode(wav, mp3, 128) || !encode(wav, mp2Encoded, 192) ||
        !mp2Encoded.moveFileTo(mp2))
    {
        std::printf("  failed: cannot make the 20-minute MP3 and MP2 (sox with libsox-fmt-mp3)\n");
        folder.deleteRecursively();
        return;
    }
    std::printf("File named .mp3: 20-minute stereo MP3 at 128 kbit/s (%.1f MB), by CompressedFileCheck\n",
                static_cast<double>(mp3.getSize()) / 1e6);
    measureMp3Checks(mp3);
    std::printf("File named .mp3: the same as MP2 at 192 kbit/s (%.1f MB; its first 1,000 frames judged)\n",
                static_cast<double>(mp2.getSize()) / 1e6);
    measureMp3Checks(mp2);
    folder.deleteRecursively();
}
