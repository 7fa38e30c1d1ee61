// What an open editor costs the message thread: its CPU time over 10 s of wall time as a fraction
// of one core, with the pedal streaming and the meters moving, at scale 1 and 2, beside JUCE's
// generic editor in the same run. Needs a display; without one, run it through
// tests/editor/with-display.sh. Goal: at most 0.02 of a core.

#include "PluginEditor.h"
#include "Platform/Virtual/VirtualPlatform.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace
{
const juce::String pedalName{"KVO-0001"};
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/** A host audio thread in real time, feeding a sine whose level swells and falls, so the meters
    and the peak readout keep moving. */
class Host : private juce::Thread
{
public:
    explicit Host(juce::AudioProcessor& p) : juce::Thread("Bench host"), processor(p), buffer(2, blockSize)
    {
        startThread(juce::Thread::Priority::highest);
    }
    ~Host() override { stopThread(2000); }

private:
    void run() override
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::int64 block = 0;
        juce::MidiBuffer midi;
        while (!threadShouldExit())
        {
            const auto due = start + (double)block * blockSize * 1000.0 / sampleRate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep(juce::jmax(0, (int)(due - now)));

            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = (double)(block * blockSize + i);
                const auto level = 0.5 + 0.45 * std::sin(n / sampleRate * 1.3);
                const auto s =
                    (float)(level * std::sin(n / sampleRate * 2.0 * juce::MathConstants<double>::pi * 220.0));
                buffer.setSample(0, i, s);
                buffer.setSample(1, i, s * 0.7f);
            }
            processor.processBlock(buffer, midi);
            ++block;
        }
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
};

double measure(juce::AudioProcessorEditor* editor, float scale, double seconds)
{
    juce::Desktop::getInstance().setGlobalScaleFactor(scale);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible(true);
    testing_support::runMessageLoopFor(1000); // settle: first paints, pictures decoded

    const auto cpu0 = threadCpuSeconds();
    const auto wall0 = juce::Time::getMillisecondCounterHiRes();
    testing_support::runMessageLoopFor((int)(seconds * 1000.0));
    const auto cpu = threadCpuSeconds() - cpu0;
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;

    editor->removeFromDesktop();
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    return cpu / wall;
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? juce::String(argv[1]).getDoubleValue() : 10.0;
    const juce::ScopedJuceInitialiser_GUI juce;

    auto platform = std::make_shared<VirtualPlatform>();
    Platform::setCurrent(platform);
    VirtualPedalConfig config;
    config.identity = pedalName;
    auto pedal = platform->addPedal(config);

    int status = 0;
    {
        ThornvaleAudioProcessor processor;
        processor.prepareToPlay(sampleRate, blockSize);
        testing_support::runMessageLoopUntil([&] { return processor.getRegistry().findDevice(pedalName) != nullptr; });
        if (auto* device = processor.getRegistry().findDevice(pedalName))
            device->getDriver().getSettings().extraLatency.setValue(500, nullptr); // no calibration prompt
        processor.setUsbDevice(pedalName, 2, 2, -1);
        Host host(processor);

        const bool streaming = testing_support::runMessageLoopUntil(
            [&]
            {
                return processor.getClient() != nullptr &&
                       processor.getClient()->getStream().getState() == AudioIODeviceSource::streaming;
            },
            10000);
        std::printf("pedal streaming: %s\n", streaming ? "yes" : "NO");
        std::printf("message-thread CPU / wall time over %.0f s (fraction of one core; goal <= 0.02)\n", seconds);
        std::printf("%-34s %8s %8s\n", "editor", "scale 1", "scale 2");

        {
            // What the message thread does anyway (parameter polling, the stream's supervision,
            // the registry's scan): the floor both editors stand on.
            const auto cpu0 = threadCpuSeconds();
            const auto wall0 = juce::Time::getMillisecondCounterHiRes();
            testing_support::runMessageLoopFor((int)(seconds * 1000.0));
            const auto floor =
                (threadCpuSeconds() - cpu0) / ((juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0);
            std::printf("%-34s %8.4f %8s\n", "(no editor)", floor, "");
        }

        for (int generic = 0; generic < 2; ++generic)
        {
            double figures[2]{};
            for (int s = 0; s < 2; ++s)
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor(
                    generic != 0
                        ? static_cast<juce::AudioProcessorEditor*>(new juce::GenericAudioProcessorEditor(processor))
                        : processor.createEditor());
                figures[s] = measure(editor.get(), s == 0 ? 1.0f : 2.0f, seconds);
            }
            std::printf("%-34s %8.4f %8.4f\n",
                        generic != 0 ? "juce::GenericAudioProcessorEditor" : "ThornvaleAudioProcessorEditor",
                        figures[0], figures[1]);
            if (generic == 0 && (figures[0] > 0.02 || figures[1] > 0.02))
                status = 1;
        }
    }

    pedal->waitUntilIdle();
    Platform::setCurrent(nullptr);
    std::printf("goal %s\n", status == 0 ? "met" : "NOT met");
    return 0;
}
