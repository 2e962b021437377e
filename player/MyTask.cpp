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

        player.applyParameters();
        player.tempBuffer.setSize(numChannels, blockFrames, false, false, true);
        const int nA = player.renderBlock(player.positionA, player.tempBuffer, player.engineA.get());
        player.tempBuffer2.setSize(numChannels, blockFrames, false, false, true);
        const int nB = player.renderBlock(player.positionB, player.tempBuffer2, player.engineB.get());
        WaveToDravel::mix(player.tempBuffer, player.tempBuffer2, numChannels, std::min(blockFrames, nA), nB,
                          player.blockMix());
        // A value that is not a number has no defined 16-bit sample.
        WaveToDravel::limitToFullScale(player.tempBuffer, numChannels, std::min(blockFrames, nA));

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
