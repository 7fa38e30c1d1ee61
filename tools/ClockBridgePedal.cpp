#include "ClockBridgePedal.h"

#include <algorithm>

SimulatedPedal::SimulatedPedal(int loopLatency, int blockSize)
    : loop(loopLatency), block(blockSize), capacity(loopLatency + blockSize)
{
    // An input sample must come from a block already played: a loop shorter than a block would
    // need the outputs of the callback that is still being computed.
    jassert(loop >= block);
    for (int ch = 0; ch < channels; ++ch)
    {
        line[ch].assign((size_t)capacity, 0.0f);
        inputs[ch].assign((size_t)block, 0.0f);
        outputs[ch].assign((size_t)block, 0.0f);
    }
}

namespace
{
// Copies n samples between a linear buffer and a ring of `capacity` samples starting at `at`.
template <typename Copy>
void acrossRing(int at, int n, int capacity, Copy copy)
{
    const auto first = std::min(n, capacity - at);
    copy(at, 0, first);
    if (first < n)
        copy(0, first, n - first);
}
} // namespace

void SimulatedPedal::runCallback(AudioIODeviceSource& stream)
{
    const float* in[channels];
    float* out[channels];
    const auto writeAt = (int)(written % capacity);
    const auto readAt = (writeAt + capacity - loop) % capacity;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& ring = line[ch];
        auto& input = inputs[ch];
        acrossRing(readAt, block, capacity,
                   [&](int ringIndex, int index, int n)
                   { std::copy_n(ring.begin() + ringIndex, n, input.begin() + index); });
        std::fill(outputs[ch].begin(), outputs[ch].end(), 0.0f);
        in[ch] = input.data();
        out[ch] = outputs[ch].data();
    }

    stream.audioDeviceIOCallbackWithContext(in, channels, out, channels, block, {});

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& ring = line[ch];
        auto& output = outputs[ch];
        acrossRing(writeAt, block, capacity,
                   [&](int ringIndex, int index, int n)
                   { std::copy_n(output.begin() + index, n, ring.begin() + ringIndex); });
    }
    written += block;
}
