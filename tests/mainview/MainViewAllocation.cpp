#include "AudioPathTest.h"
#include "HeapCounter.h"

#include <functional>

namespace
{
using MainViewAllocations = AudioPathTest;

long heapCallsIn(MainContentComponent& view, const juce::AudioSourceChannelInfo& info)
{
    const auto counts = HeapCounter::during([&] { view.getNextAudioBlock(info); });
    return counts.allocations + counts.releases;
}
} // namespace

TEST_F(MainViewAllocations, TheCounterSeesHeapUse)
{
    const auto counts = HeapCounter::during([] { juce::MemoryBlock memory(1000); });
    EXPECT_GE(counts.allocations + counts.releases, 2);
}

// Everything a user can change while the stream records, between blocks; the callback itself
// must never touch the heap, the stream's writes included.
TEST_F(MainViewAllocations, TheAudioCallbackAllocatesNothingWhileStreamingAndParametersMove)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 44100.0, 2, 1.5, 220.0)));
    const auto file = folder.getChildFile("stream.wav");
    // Its header turns RF64 halfway through, as past 4 GB.
    streamWriter() = WavBlockWriter::create(wavFormat(), file, deviceRate, 2, 200 * blockSize * 4);
    ASSERT_NE(streamWriter(), nullptr);
    player().formantA = 3.0f;
    player().pitchB = -5.0f;
    player().mixAmount = 0.4f;
    pressPlay();

    juce::AudioBuffer<float> out(2, blockSize);
    const juce::AudioSourceChannelInfo info(&out, 0, blockSize);
    view->getNextAudioBlock(info); // sizes the player's block buffer once

    struct Change
    {
        int block;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {40, [this] { player().pitchA = 7.0f; }},
        {60, [this] { player().speedControl = 12.0f; }},
        {90, [this] { player().speedControl = -20.0f; }},
        {130, [this] { player().frozen = true; }},
        {150, [this] { player().frozen = false; }},
        {160, [this] { player().paused = true; }},
        {170, [this] { player().paused = false; }},
        {180,
         [this]
         {
             player().formantB = -7.0f;
             player().mixAmount = 1.0f;
         }},
        {200, [this] { player().speedControl = -6.0f; }},
        {220,
         [this]
         {
             const juce::ScopedLock lock(deviceManager().getAudioCallbackLock());
             player().setPosition(20000);
         }},
    };
    long heapCalls = 0;
    int firstBlockThatAllocated = -1;
    for (int b = 0; b < 400; ++b)
    {
        for (const auto& change : changes)
            if (change.block == b)
                change.apply();
        const long calls = heapCallsIn(*view, info);
        if (calls != 0 && firstBlockThatAllocated < 0)
            firstBlockThatAllocated = b;
        heapCalls += calls;
    }
    EXPECT_EQ(heapCalls, 0) << "first in block " << firstBlockThatAllocated;
    EXPECT_EQ(player().transportState.load(), TransportState::playing);
    EXPECT_FALSE(streamWriter()->hasFailed());
    EXPECT_TRUE(closeOutputFile());
    // Every block but the paused ones reached the file.
    EXPECT_EQ(MainViewSignals::readFile(file).length, (1 + 400 - 10) * blockSize);
    EXPECT_EQ(file.loadFileAsString().substring(0, 4), "RF64");
}

// The device's start gives the block buffer its room: not even the first block touches the heap,
// for the channels the view opens the device with and for fewer.
TEST_F(MainViewAllocations, TheFirstBlockAfterTheDeviceStartsAllocatesNothing)
{
    ASSERT_TRUE(view->loadFile(writeTone("tone.wav", 44100.0, 2, 1.5, 220.0)));
    for (const int channels : {2, 1})
    {
        SCOPED_TRACE(channels);
        startDevice(deviceRate);
        pressPlay();
        juce::AudioBuffer<float> out(channels, blockSize);
        EXPECT_EQ(heapCallsIn(*view, juce::AudioSourceChannelInfo(&out, 0, blockSize)), 0);
        pressPlay();
    }
}
