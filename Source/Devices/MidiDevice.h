#pragma once

#include "MidiQueue.h"
#include "Platform/Platform.h"

#include <juce_events/juce_events.h>

/** The pair of MIDI ports of one pedal (or one bootloader).

    Incoming messages cross from the system's MIDI thread to the message thread through the
    MidiQueue; a 50 ms timer drains it completely and hands each message to the listeners, in
    arrival order. Outgoing messages are sent at once on the open output (sendMessageNow).

    Who owns the ports: open, close and sendMessageNow run on the thread that owns them, one
    thread at a time. That is the message thread, except for a bootloader during a firmware
    update, whose ports the update's worker owns from its open() to its close(); nothing else
    touches them meanwhile, and the bootloader registry destroys the device only after the worker
    has stopped. The drain timer never touches the ports, only the queue.
*/
class MidiDevice : private juce::Timer, public juce::MidiInputCallback
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void incomingMidiMessage(MidiDevice*, const juce::MidiMessage&) {}
    };

    static constexpr int drainPeriodMs = 50;

    /** Stores the ports (closed) and starts the drain timer. Message thread. */
    MidiDevice(std::shared_ptr<Platform> platform, const juce::MidiDeviceInfo& inputInfo,
               const juce::MidiDeviceInfo& outputInfo);
    ~MidiDevice() override;

    /** Opens (or reopens) both ports. A port that cannot be opened stays null. Owner thread. */
    void open();
    /** Closes both ports. Messages already queued are still delivered. Owner thread. */
    void close();

    bool isInputOpen() const noexcept { return input != nullptr; }
    bool isOutputOpen() const noexcept { return output != nullptr; }

    /** Sends at once; silently dropped when the output is not open. Owner thread. */
    void sendMessageNow(const juce::MidiMessage& message);

    /** Names other ports for the next open() (the pedal came back under new identifiers). Closes
        the old ones and drops what they queued. Owner thread. */
    void setPorts(const juce::MidiDeviceInfo& newInput, const juce::MidiDeviceInfo& newOutput);

    const juce::MidiDeviceInfo& getInputInfo() const noexcept { return inputInfo; }
    const juce::MidiDeviceInfo& getOutputInfo() const noexcept { return outputInfo; }

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

    /** MIDI thread: only queues the message. */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    /** Delivers everything queued now, as the timer would. Message thread. */
    void drainQueue();
    /** Drops everything queued without delivering it; for after close(), when no MIDI thread
        writes any more. Message thread. */
    void discardQueued();

private:
    void timerCallback() override { drainQueue(); }

    std::shared_ptr<Platform> platform;
    // owner thread (setPorts replaces them while the ports are closed)
    juce::MidiDeviceInfo inputInfo, outputInfo;
    // opened, used and closed by the owner thread (see above); the input's callback runs on the
    // MIDI thread
    std::unique_ptr<Platform::MidiInputPort> input;
    std::unique_ptr<Platform::MidiOutputPort> output;
    juce::ListenerList<Listener> listeners;
    // written: MIDI thread; read: message thread
    MidiQueue queue;

    JUCE_DECLARE_NON_COPYABLE(MidiDevice)
};
