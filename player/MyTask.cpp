#include "MyTask.h"

MyTask::MyTask() : juce::ThreadWithProgressWindow("Saving audio...", true, false, 10000, {}, nullptr) {}

bool MyTask::runModally()
{
    auto* messageManager = juce::MessageManager::getInstance();
    auto* window = getAlertWindow();
    launchThread(juce::Thread::Priority::normal);

    while (window->isCurrentlyModal(false))
    {
        if (messageManager->hasStopMessageBeenSent())
        {
            stopThread(10000);
            window->exitModalState(0);
            window->setVisible(false);
            return false;
        }
        messageManager->runDispatchLoopUntil(5);
    }
    return true;
}

void MyTask::run()
{
    auto& player = *source;
    player.start();
    if (player.transportState.load() == TransportState::stopped)
        return;

    const int numChannels = player.sampleBuffer.getNumChannels();
    const double length = player.sampleBuffer.getNumSamples();
    int counter = 1;
    int idleBlocks = 0;

    do
    {
        if (threadShouldExit())
            return;

        const bool looping = player.looping.exchange(false);
        const auto before = std::make_pair(player.positionA.load(), player.positionB.load());

        auto* engineA = player.engineA.get();
        auto* engineB = player.engineB.get();
        const float pitchA = player.pitchA.load();
        const float pitchB = player.pitchB.load();
        engineA->setPitchSemitones(pitchA);
        engineB->setPitchSemitones(pitchB);
        engineA->setFormantSemitones(player.formantA.load());
        engineB->setFormantSemitones(player.formantB.load());
        engineA->setSpeedPercent(player.speedPercent());
        engineB->setSpeedPercent(player.speedPercent());

        player.tempBuffer.setSize(numChannels, blockFrames, false, false, true);
        const int nA = player.renderBlock(player.positionA, player.tempBuffer, engineA);
        player.tempBuffer2.setSize(numChannels, blockFrames, false, false, true);
        const int nB = player.renderBlock(player.positionB, player.tempBuffer2, engineB);

        const float m = static_cast<int>(1000.0f * pitchA) == static_cast<int>(1000.0f * pitchB)
                            ? 0.0f
                            : player.mixAmount.load();
        const int mixed = std::min(blockFrames, nA);
        for (int c = 0; c < numChannels; ++c)
        {
            float* a = player.tempBuffer.getWritePointer(c);
            const float* b = player.tempBuffer2.getReadPointer(c);
            for (int i = 0; i < mixed; ++i)
                a[i] = a[i] * (1.0f - m) + (i < nB ? b[i] : 0.0f) * m;
        }

        player.looping.store(looping);

        if (writer != nullptr && !writer->write(player.tempBuffer, nA))
            return;

        if (counter > 0)
            --counter;
        else
        {
            setProgress((1024.0 + static_cast<double>(player.displayPosition.load())) / length);
            counter = 32;
        }

        const bool moved = before != std::make_pair(player.positionA.load(), player.positionB.load());
        idleBlocks = nA > 0 || moved ? 0 : idleBlocks + 1;
        if (idleBlocks >= maxIdleBlocks)
            return;
    } while (player.transportState.load() != TransportState::stopped);
}
