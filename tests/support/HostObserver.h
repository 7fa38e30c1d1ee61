/*
 * Registers as a listener on a processor and appends each gesture begin, value change and gesture
 * end to one list, which tests read as a copy, filter by parameter index or turn into a short
 * string. Callbacks, readers and clear() share that list under one mutex, so a notification may
 * arrive on another thread while a test reads. A second helper swaps JUCE's global wrapper type
 * for the length of a scope.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mutex>
#include <vector>

namespace testing_support
{
/** Records what a host would see of a processor's parameters: gesture begins, values and ends,
    in order. Host notifications may come from any thread. */
class HostObserver : public juce::AudioProcessorListener
{
public:
    struct Event
    {
        enum Kind
        {
            begin,
            value,
            end
        } kind;
        int index;
        float normalised;
        double timeMs;
    };

    // The observer keeps a reference and unregisters in its destructor, so the processor must
    // outlive it.
    explicit HostObserver(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostObserver() override { processor.removeListener(this); }

    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    std::vector<Event> eventsFor(int index) const
    {
        std::vector<Event> result;
        // events() takes the mutex and returns a copy, so this loop runs unlocked; holding the
        // mutex here as well would lock a non-recursive mutex twice.
        for (const auto& e : events())
            if (e.index == index)
                result.push_back(e);
        return result;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

    /** "B", "V0.5", "E" ... for compact expectations. */
    static std::string describe(const std::vector<Event>& list)
    {
        std::string text;
        for (const auto& e : list)
        {
            if (!text.empty())
                text += ' ';
            // Values get three decimals: a begin, a value of 0.5 and an end give "B V0.500 E".
            text += e.kind == Event::begin ? "B"
                    : e.kind == Event::end ? "E"
                                           : "V" + juce::String(e.normalised, 3).toStdString();
        }
        return text;
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float v) override
    {
        add({Event::value, index, v, now()});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        add({Event::begin, index, 0, now()});
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        add({Event::end, index, 0, now()});
    }

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }
    void add(Event e)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(e);
    }

    juce::AudioProcessor& processor;
    mutable std::mutex mutex;
    std::vector<Event> recorded;
};

/** Sets the wrapper type a gesture state sees at its creation, and restores it. */
class ScopedWrapperType
{
public:
    explicit ScopedWrapperType(juce::AudioProcessor::WrapperType type)
        : previous(juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        // The type is one static for the whole process, so overlapping instances must end in
        // reverse order for the first value to come back.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }
    ~ScopedWrapperType() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }

private:
    juce::AudioProcessor::WrapperType previous;
};
} // namespace testing_support
