/*
 * Moves samples through a ring by two positions, each kept in 0 to capacity - 1. writeBuffer
 * copies in and then advances writePosition; readBuffer copies out and then advances readPosition.
 * Each position is stored with release after the copying and loaded with acquire for the fill
 * count, so the other thread sees finished samples or freed room, not work in progress. The fill
 * follows from the two positions alone, and equal positions mean empty.
 */
#include "CircularAudioBuffer.h"

CircularAudioBuffer::CircularAudioBuffer(int numChannels, int capacityInSamples)
    : capacity(juce::jmax(2, capacityInSamples)), storage(juce::jmax(1, numChannels), juce::jmax(2, capacityInSamples))
{
    // AudioBuffer's memory starts out uninitialised, so a read position moved over unwritten spans
    // would otherwise deliver garbage.
    storage.clear();
}

void CircularAudioBuffer::reset()
{
    readPosition.store(0, std::memory_order_release);
    writePosition.store(0, std::memory_order_release);
}

int CircularAudioBuffer::getNumReady() const noexcept
{
    const auto ready = writePosition.load(std::memory_order_acquire) - readPosition.load(std::memory_order_acquire);
    // With capacity 8, read position 6 and write position 2, the difference is -4 and the fill is
    // 4.
    return ready >= 0 ? ready : ready + capacity;
}

namespace
{
int wrapIndex(int position, int capacity) noexcept
{
    position %= capacity;
    // The remainder keeps the sign of the position: -3 in a ring of 8 stays -3 and becomes 5.
    return position < 0 ? position + capacity : position;
}
} // namespace

void CircularAudioBuffer::setReadPosition(int position) noexcept
{
    readPosition.store(wrapIndex(position, capacity), std::memory_order_release);
}

void CircularAudioBuffer::setWritePosition(int position) noexcept
{
    writePosition.store(wrapIndex(position, capacity), std::memory_order_release);
}

void CircularAudioBuffer::clearStorage() noexcept
{
    // AudioBuffer remembers that it is clear until a write pointer is taken, so repeated calls
    // skip the work.
    if (!storage.hasBeenCleared())
        storage.clear();
}

bool CircularAudioBuffer::writeBuffer(const float* const* source, int numSourceChannels, int numSamples,
                                      int sourceStartSample, bool onlyIfRoom)
{
    if (numSamples < 1)
        return numSamples == 0;

    // A ring of 8 accepts at most 7 samples here, because of the sample kept free.
    if (onlyIfRoom && getFreeSpace() < numSamples)
        return false;

    // A write longer than the ring keeps only its newest samples.
    if (numSamples > capacity)
    {
        sourceStartSample += numSamples - capacity;
        numSamples = capacity;
    }

    const auto start = writePosition.load(std::memory_order_relaxed);
    // Splits the write at the end of the ring. With capacity 8, start 6 and 5 samples, 2 go to the
    // end, 3 to the front, and the next position is 11 - 8 = 3.
    const auto first = juce::jmin(numSamples, capacity - start);
    const auto second = numSamples - first;

    for (int ch = 0; ch < storage.getNumChannels(); ++ch)
    {
        auto* dest = storage.getWritePointer(ch);
        // A channel without a source is filled with silence, since the shared position advances
        // for it too and old audio would be read again.
        const float* src = (ch < numSourceChannels && source != nullptr) ? source[ch] : nullptr;

        if (src != nullptr)
        {
            juce::FloatVectorOperations::copy(dest + start, src + sourceStartSample, first);
            if (second > 0)
                juce::FloatVectorOperations::copy(dest, src + sourceStartSample + first, second);
        }
        else
        {
            juce::FloatVectorOperations::clear(dest + start, first);
            if (second > 0)
                juce::FloatVectorOperations::clear(dest, second);
        }
    }

    auto next = start + numSamples;
    if (next >= capacity)
        next -= capacity;
    writePosition.store(next, std::memory_order_release);
    return true;
}

bool CircularAudioBuffer::readBuffer(float* const* dest, int numDestChannels, int numSamples, int destStartSample,
                                     bool onlyIfAvailable)
{
    if (numSamples < 1 || dest == nullptr)
        return numSamples == 0;

    if (onlyIfAvailable && getNumReady() < numSamples)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                juce::FloatVectorOperations::clear(dest[ch] + destStartSample, numSamples);
        return false;
    }

    const auto start = readPosition.load(std::memory_order_relaxed);
    // A read longer than the ring wraps around it; copy it in ring-sized pieces.
    auto remaining = numSamples;
    auto position = start;
    auto offset = destStartSample;

    while (remaining > 0)
    {
        // Reading 10 samples from position 5 of a ring of 8 takes a run of 3, then one of 7 from
        // the front, and ends at position 7.
        const auto run = juce::jmin(remaining, capacity - position);

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            // A null destination is skipped, yet the shared position still moves past that
            // channel's samples.
            if (dest[ch] == nullptr)
                continue;

            if (ch < storage.getNumChannels())
                juce::FloatVectorOperations::copy(dest[ch] + offset, storage.getReadPointer(ch) + position, run);
            else
                juce::FloatVectorOperations::clear(dest[ch] + offset, run);
        }

        remaining -= run;
        offset += run;
        position += run;
        if (position >= capacity)
            position = 0;
    }

    // Stored after the last copy, because the producer may overwrite the span as soon as it sees
    // the new position.
    readPosition.store(position, std::memory_order_release);
    return true;
}
