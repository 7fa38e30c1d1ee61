#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The virtual pedal's bootloader: takes a firmware message stream one message at a time and
    says when a whole, intact firmware has arrived. Part of the virtual pedal's model; it runs on
    the pedal's MIDI thread only.

    Stream (the carried image is made in this format by tools/make-firmware-image.py):
      F0 00 6D 3A 00 7F 01 v0..v5 c0 c1 c2 F7     begin: version as six nibbles, block count
      F0 00 6D 3A 00 7F 02 s0 s1 s2 data... k F7   block s: data bytes and their sum & 7F
      F0 00 6D 3A 00 7F 03 t0 t1 t2 F7             end: sum of all data bytes & 1FFFFF
    Numbers of several bytes are 7-bit groups, low group first. A begin starts over.
*/
class VirtualBootloader
{
public:
    enum class Outcome
    {
        /** Part of a stream (or ignored while no stream is open). */
        none,
        /** An end that closes an intact stream: the firmware is taken. */
        complete,
        /** A message out of place or damaged: the stream is dropped; a new begin may follow. */
        rejected
    };

    Outcome receive(const juce::MidiMessage& message);

    /** The version of the last complete stream (0 before one). */
    int getCompletedVersion() const noexcept { return completedVersion; }

    /** A stream of this format carrying the data in blocks of at most blockSize bytes; data
        bytes are cut to 7 bits. For tests and tools. */
    static juce::MemoryBlock makeStream(int version, const juce::MemoryBlock& data, int blockSize = 256);

private:
    Outcome reject();

    bool streamOpen = false;
    int version = 0;
    int expectedBlocks = 0;
    int nextBlock = 0;
    juce::uint32 sum = 0;
    int completedVersion = 0;
};
