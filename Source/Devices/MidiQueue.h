#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The single-producer, single-consumer ring that carries incoming MIDI from the system's MIDI
    thread to the message thread: 4096 pre-constructed slots, so at most 4095 messages wait.

    Producer: the MIDI thread (write). Consumer: the message thread (read). The positions are the
    AbstractFifo's atomics; nothing is locked. A slot is filled by copy-assignment, so a message
    longer than JUCE's inline storage (any pedal SysEx frame) is copied to the heap at that moment.
*/
class MidiQueue
{
public:
    static constexpr int capacity = 4096;

    MidiQueue() : slots((size_t)capacity) {}

    /** MIDI thread. Returns false when the queue is full and the message was dropped. */
    bool write(const juce::MidiMessage& message)
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite(1, start1, size1, start2, size2);
        if (size1 + size2 <= 0)
            return false;
        slots[(size_t)start1] = message;
        fifo.finishedWrite(1);
        return true;
    }

    /** Message thread. Moves the oldest message into out; false when none is ready. */
    bool read(juce::MidiMessage& out)
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead(1, start1, size1, start2, size2);
        if (size1 + size2 <= 0)
            return false;
        out = slots[(size_t)start1];
        fifo.finishedRead(1);
        return true;
    }

    int getNumReady() const noexcept { return fifo.getNumReady(); }

private:
    // positions: write advanced by the MIDI thread, read by the message thread (atomics inside)
    juce::AbstractFifo fifo{capacity};
    // slot i: written by the MIDI thread while free, read by the message thread while ready
    std::vector<juce::MidiMessage> slots;

    JUCE_DECLARE_NON_COPYABLE(MidiQueue)
};
