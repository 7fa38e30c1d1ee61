#include "PluginProcessor.h"

#include <chrono>
#include <thread>

namespace
{
/** Replaces NaN and infinite samples by silence; true when any was found. */
bool sanitise(float* samples, int numSamples) noexcept
{
    juce::uint32 nonFinite = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        juce::uint32 bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        nonFinite |= (juce::uint32)((bits & 0x7f800000u) == 0x7f800000u);
    }

    if (nonFinite == 0)
        return false;

    for (int i = 0; i < numSamples; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
    return true;
}
} // namespace

void ThornvaleAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockEx(buffer, midi, false);
}

void ThornvaleAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockEx(buffer, midi, true);
}

void ThornvaleAudioProcessor::processBlockEx(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&, bool bypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    // Some hosts send empty blocks to flush parameters; they carry no audio and say nothing
    // about the block size.
    if (numSamples <= 0)
        return;

    hostBlockSize.store(numSamples);
    if (numSamples == blockSize.load())
    {
        mismatchCount.store(0);
        blockSizeChanged.store(false);
        blockSizeSeen.store(true);
    }
    else if (mismatchCount.fetch_add(1) > 1)
    {
        blockSizeChanged.store(true);
    }

    const auto chunkSize = dryBlock.getNumSamples() - dryBlockSpare;
    if (chunkSize <= 0)
    {
        // Not prepared: there is no delay line to align a dry signal with.
        buffer.clear();
        return;
    }

    const auto numInputs = juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels());
    for (int ch = 0; ch < numInputs; ++ch)
        sanitise(buffer.getWritePointer(ch), numSamples);
    for (int ch = numInputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, numSamples);

    // A host rendering faster than real time (export, bounce, freewheel) would outrun the pedal,
    // which plays in real time; the instance holds such a render to the pedal's pace. Real-time
    // processing never waits.
    bool renderDry = false;
    if (isNonRealtime())
    {
        if (!offlinePace.rendering)
        {
            offlinePace = OfflinePace{};
            offlinePace.rendering = true;
            offlineRenderFault.store(false);
        }
        renderDry = !paceOfflineBlock(numSamples);
    }
    else if (offlinePace.rendering)
    {
        offlinePace = OfflinePace{};
    }

    const bool off = bypassed || bypass->getIntValue() == 0 || renderDry;

    // A block longer than prepared is processed in prepared-size pieces, so nothing outgrows the
    // buffers sized in prepareToPlay.
    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk(buffer, start, juce::jmin(chunkSize, numSamples - start), off);
}

bool ThornvaleAudioProcessor::paceOfflineBlock(int numSamples)
{
    if (offlinePace.dry)
        return false;

    enum Step
    {
        noStream,   // no pedal, or one that streams no audio (Control mode)
        waitHere,   // the pedal is behind the render: wait
        restarting, // the stream is being set up or started again: wait
        goOn        // the pedal is where real time would have it, or the stream primes with this block
    };

    // Read under the wet-path count, so that the client cannot go meanwhile; the waits hold no
    // count, so the message thread can unhook a lost pedal or restart the stream meanwhile.
    const auto look = [this, numSamples]
    {
        wetPathInside.fetch_add(1);
        auto* pedal = device.load();
        auto* c = client.load();
        Step step = noStream;
        if (pedal != nullptr && c != nullptr)
        {
            auto& stream = c->getStream();
            const auto s = stream.getState();
            if (s == AudioIODeviceSource::streaming)
            {
                step = stream.isHostBlockDue(numSamples) ? goOn : waitHere;
            }
            else if (s == AudioIODeviceSource::primed)
            {
                step = goOn;
            }
            else if (s != AudioIODeviceSource::stopped)
            {
                step = restarting; // armed, or a fault the recovery restarts from
            }
            else if (const auto status = pedal->getDriver().getStatus();
                     status == modeAudio || status == modePedalboard)
            {
                // Stopped while it is set up again (the host's block size or rate changed, or
                // the pedal's settings did): it is about to start.
                step = restarting;
            }
        }
        wetPathInside.fetch_sub(1);
        return step;
    };

    const auto waitStarted = std::chrono::steady_clock::now();
    for (;;)
    {
        const auto step = look();
        if (step == noStream)
        {
            // Nothing to wait for. A render that had the pedal and lost it goes on dry.
            if (offlinePace.withPedal)
            {
                offlineRenderFault.store(true);
                offlinePace.dry = true;
            }
            return !offlinePace.dry;
        }

        // A restart after blocks of this render went through the pedal leaves a gap in it.
        if (step == restarting && offlinePace.streamed)
            offlineRenderFault.store(true);
        offlinePace.withPedal = true;
        if (step == goOn)
        {
            offlinePace.streamed = true;
            return true;
        }

        if (std::chrono::steady_clock::now() - waitStarted > std::chrono::milliseconds(offlineStreamWaitMs))
        {
            // The pedal stopped answering: the render must not hang the host.
            offlineRenderFault.store(true);
            offlinePace.dry = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

ThornvaleAudioProcessor::WetPath ThornvaleAudioProcessor::renderWetPath(juce::AudioBuffer<float>& buffer, int start,
                                                                        int numSamples)
{
    // The message thread waits for this count to fall before it destroys a client it unhooked.
    wetPathInside.fetch_add(1);
    auto* pedal = device.load();
    auto* c = client.load();

    auto path = WetPath::none;
    if (pedal != nullptr && c != nullptr)
    {
        path = c->getPedalMode() == 1 ? WetPath::sendOnly : WetPath::returned;
        const bool monoPedal = pedal->getController().isMono() && getMainBusNumInputChannels() == 2 &&
                               pedal->getDriver().getStatus() == modeAudio && buffer.getNumChannels() >= 2;
        if (monoPedal)
        {
            // Both host channels go to the one pedal channel at half level; its result comes back
            // on both.
            monoBlock.clear(0, 0, numSamples);
            for (int ch = 0; ch < 2; ++ch)
                monoBlock.addFrom(0, 0, buffer, ch, start, numSamples, 0.5f);
            c->getNextAudioBlock(juce::AudioSourceChannelInfo(&monoBlock, 0, numSamples));
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom(ch, start, monoBlock, 0, 0, numSamples);
            monoBlock.clear(0, 0, numSamples);
        }
        else
        {
            c->getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, start, numSamples));
        }
    }
    wetPathInside.fetch_sub(1);
    return path;
}

void ThornvaleAudioProcessor::processChunk(juce::AudioBuffer<float>& buffer, int start, int numSamples, bool off)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numInputs = juce::jmin(getTotalNumInputChannels(), numChannels);

    dryDelayLine->writeBuffer(buffer.getArrayOfReadPointers(), numInputs, numSamples, start, false);

    const auto path = renderWetPath(buffer, start, numSamples);
    const bool wetIsSilent = path == WetPath::none;

    const auto requestedLatency = latency.load();
    if (requestedLatency != appliedLatency)
    {
        if (latencyFade.getCurrentValue() == 0.0f)
        {
            appliedLatency = requestedLatency;
            latencyFade.request(1.0f);
        }
        else
        {
            latencyFade.request(0.0f);
        }
    }
    else
    {
        latencyFade.request(1.0f);
    }

    // The line is sized when preparing for the largest latency this block size can have; only a
    // host block far beyond the bound (or larger than prepared) can ask for more, and is clamped.
    auto& line = *dryDelayLine;
    auto distance = numSamples + appliedLatency;
    jassert(distance < line.getCapacity());
    distance = juce::jmin(distance, line.getCapacity() - 1);
    line.setReadPosition(line.getWritePosition() - distance);
    line.readBuffer(dryBlock.getArrayOfWritePointers(), 2, numSamples, 0, false);

    const auto m = mixWet->getIntValue();
    const auto wet = m > 63 ? 1.0f : (float)m / 63.5f;
    const auto dry = m >= 64 ? (float)(127 - m) / 63.5f : 1.0f;
    wetGain.request(off ? 0.0f : wet);
    dryGain.request(off ? 1.0f : dry);

    const auto w = wetGain.advance();
    const auto d = dryGain.advance();
    const auto f = latencyFade.advance();

    // The OUT side of a pedalboard pair sends the track to the pedal and passes it on, delayed by
    // the latency it reports like every other path (the pair's IN instance reports the same, so
    // the host keeps the two tracks, and the pedal's return, in time); the balance and the
    // footswitch are the IN side's.
    const bool sendOnly = path == WetPath::sendOnly;
    const auto dryStart = (sendOnly ? 1.0f : d.before) * f.before;
    const auto dryEnd = (sendOnly ? 1.0f : d.after) * f.after;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (wetIsSilent || sendOnly)
        {
            // No wet to mix (silence, or nothing returns to the OUT side): the dry signal is
            // written over the block directly.
            if (ch < 2)
            {
                if (juce::approximatelyEqual(dryStart, dryEnd))
                    buffer.copyFrom(ch, start, dryBlock.getReadPointer(ch), numSamples, dryStart);
                else
                    buffer.copyFromWithRamp(ch, start, dryBlock.getReadPointer(ch), numSamples, dryStart, dryEnd);
            }
            else
            {
                buffer.clear(ch, start, numSamples);
            }
            continue;
        }

        buffer.applyGainRamp(ch, start, numSamples, w.before * f.before, w.after * f.after);

        if (ch < 2)
        {
            if (juce::approximatelyEqual(dryStart, dryEnd))
                buffer.addFrom(ch, start, dryBlock, ch, 0, numSamples, dryStart);
            else
                buffer.addFromWithRamp(ch, start, dryBlock.getReadPointer(ch), numSamples, dryStart, dryEnd);
        }
    }
}
