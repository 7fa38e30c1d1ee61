/*
 * Input and output take separate paths: received messages wait in the queue until a drain hands
 * them to listeners, while sends go straight to the output. Closing leaves the queue intact; only
 * changing ports empties it too.
 */
#include "MidiDevice.h"

MidiDevice::MidiDevice(std::shared_ptr<Platform> platformToUse, const juce::MidiDeviceInfo& in,
                       const juce::MidiDeviceInfo& out)
    : platform(std::move(platformToUse)), inputInfo(in), outputInfo(out)
{
    startTimer(drainPeriodMs);
}

MidiDevice::~MidiDevice()
{
    stopTimer();
    close();
}

void MidiDevice::open()
{
    if (platform == nullptr)
        return;

    if (input != nullptr)
        input->stop();
    // On a reopen the old input, already stopped, is destroyed only after this call returns.
    input = platform->openMidiInput(inputInfo.identifier, this);
    if (input != nullptr)
        input->start();

    output = platform->openMidiOutput(outputInfo.identifier);
}

void MidiDevice::close()
{
    if (input != nullptr)
    {
        input->stop();
        input.reset();
    }
    if (output != nullptr)
    {
        output->clearAllPendingMessages();
        output.reset();
    }
}

void MidiDevice::sendMessageNow(const juce::MidiMessage& message)
{
    if (output != nullptr)
        output->sendMessageNow(message);
}

// With 4095 messages waiting, a new one is lost silently.
void MidiDevice::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    (void)queue.write(message);
}

void MidiDevice::setPorts(const juce::MidiDeviceInfo& newInput, const juce::MidiDeviceInfo& newOutput)
{
    // Closing comes first, so the old input cannot refill the queue after it is emptied.
    close();
    discardQueued();
    inputInfo = newInput;
    outputInfo = newOutput;
}

void MidiDevice::discardQueued()
{
    juce::MidiMessage message;
    while (queue.read(message))
    {
    }
}

void MidiDevice::drainQueue()
{
    juce::MidiMessage message;
    // Messages arriving during the loop are delivered in the same pass.
    while (queue.read(message))
        listeners.call([this, &message](Listener& l) { l.incomingMidiMessage(this, message); });
}
