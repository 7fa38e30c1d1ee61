#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

/** A multichannel single-producer single-consumer ring of audio samples.

    One thread writes, one thread reads; the positions are atomics and nothing allocates after
    construction. One sample of the capacity is kept free so that "full" and "empty" differ.
*/
class CircularAudioBuffer
{
public:
    CircularAudioBuffer(int numChannels, int capacityInSamples);
    virtual ~CircularAudioBuffer() = default;

    /** Empties the ring. Only while neither side runs. */
    virtual void reset();

    /** Producer thread. Returns true if the samples were written; n = 0 writes nothing and
        succeeds. Without onlyIfRoom a write may run over unread samples. */
    bool writeBuffer(const float* const* source, int numSourceChannels, int numSamples, int sourceStartSample,
                     bool onlyIfRoom);

    /** Consumer thread. Returns true if the samples were read. With onlyIfAvailable and too few
        samples ready, the destination span is cleared and nothing is consumed. */
    virtual bool readBuffer(float* const* dest, int numDestChannels, int numSamples, int destStartSample,
                            bool onlyIfAvailable);

    int getNumReady() const noexcept;
    int getFreeSpace() const noexcept { return capacity - 1 - getNumReady(); }
    int getCapacity() const noexcept { return capacity; }
    int getNumChannels() const noexcept { return storage.getNumChannels(); }

    int getReadPosition() const noexcept { return readPosition.load(std::memory_order_acquire); }
    int getWritePosition() const noexcept { return writePosition.load(std::memory_order_acquire); }

    /** Moves the read position; only by the owner while no other reader runs. */
    void setReadPosition(int position) noexcept;

    /** Moves the write position; only by the producer, or the owner while no writer runs. */
    void setWritePosition(int position) noexcept;

    /** Clears the stored audio (not the positions) unless it is already clear. */
    void clearStorage() noexcept;

protected:
    // written: consumer (or the owner while stopped); read: both sides
    std::atomic<int> readPosition{0};
    // written: producer (or the owner while stopped); read: both sides
    std::atomic<int> writePosition{0};
    const int capacity;
    // written: producer; read: consumer. The spans they touch never overlap while the fill is valid.
    juce::AudioBuffer<float> storage;

private:
    JUCE_DECLARE_NON_COPYABLE(CircularAudioBuffer)
};
