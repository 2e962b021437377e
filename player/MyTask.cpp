/*
 * Runs the offline save on a worker thread behind JUCE's modal progress window. runModally starts
 * the thread and pumps the message loop until the window closes, while run drives the player's
 * mixed render block by block into the writer. source and writer must both be set before
 * runModally.
 */
#include "MyTask.h"

MyTask::MyTask() : juce::ThreadWithProgressWindow("Saving audio...", true, false, 10000, {}, nullptr) {}

bool MyTask::runModally()
{
    auto* messageManager = juce::MessageManager::getInstance();
    auto* window = getAlertWindow();
    launchThread(juce::Thread::Priority::normal);

    // The window stays modal until the thread ends; messages are dispatched 5 ms at a time
    // meanwhile.
    while (window->isCurrentlyModal(false))
    {
        if (messageManager->hasStopMessageBeenSent())
        {
            // On a quit request, the thread is stopped before the modal state is left, so the
            // writer is idle when the caller closes the file.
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

        // Looping is switched off for the render so the region plays once, and it is restored
        // after each block so the live flag comes back unchanged.
        const bool looping = player.looping.exchange(false);
        const auto before = std::make_pair(player.positionA.load(), player.positionB.load());

        player.tempBuffer.setSize(numChannels, blockFrames, false, false, true);
        const int nA = player.renderMixedBlock(player.tempBuffer, player.tempBuffer2);

        player.looping.store(looping);

        if (writer != nullptr && !writer->write(player.tempBuffer, nA))
            return;

        // counter starts at 1, so the first progress update comes on the second block and then
        // every progressInterval blocks.
        if (counter > 0)
            --counter;
        else
        {
            setProgress((blockFrames + static_cast<double>(player.displayPosition.load())) / length);
            counter = progressInterval - 1;
        }

        // A block is idle only when it produced no frame and neither position moved.
        const bool moved = before != std::make_pair(player.positionA.load(), player.positionB.load());
        idleBlocks = nA > 0 || moved ? 0 : idleBlocks + 1;
        if (idleBlocks >= maxIdleBlocks)
            return;
    } while (player.transportState.load() != TransportState::stopped);
}
