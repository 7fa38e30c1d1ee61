#pragma once

#include "AdvisorySection.h"
#include "GestureTracker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

/** Text of a switch value: "Off" below 1, else "On", cut to maximumLength characters. */
juce::String valueToText(float value, int maximumLength);
/** "On" is 1; every other text is 0. */
float textToValue(const juce::String& text);

/** The meeting point of the host, the editor and the pedal for the plug-in's integer parameters.

    Mirrors every parameter into a ValueTree, publishes every settled change once to its listeners,
    keeps the two members of a linked pair equal while their link switch is on, and brackets edits
    in host gestures through its GestureTracker. Host writes may come on any thread; they are
    published on the message thread, at once or by the polling timer within 500 ms.
*/
class AudioValueTreeState : private juce::ValueTree::Listener, private juce::Timer
{
public:
    class Parameter : public juce::AudioParameterInt
    {
    public:
        using StringFromValue = std::function<juce::String(float, int)>;
        using ValueFromString = std::function<float(const juce::String&)>;

        Parameter(const juce::String& parameterID, const juce::String& parameterName, int number, int maximum,
                  int defaultIntValue, bool inPreset, const juce::String& parameterLabel,
                  StringFromValue stringFromValue, ValueFromString valueFromString, bool isAutomatableParameter,
                  bool discrete, bool boolean);

        /** Called on the link switch: pairs left and right under it. */
        void setLink(Parameter* left, Parameter* right, int linkedNumberToUse);

        int getNumSteps() const override;
        bool isDiscrete() const override { return discreteFlag; }
        bool isBoolean() const override { return booleanFlag; }
        bool isAutomatable() const override { return automatableFlag; }
        bool isMetaParameter() const override { return metaFlag; }

        /** The current value rounded to the nearest integer. Any thread. */
        int getIntValue() const noexcept { return get(); }
        /** The current normalised value (0..1). Any thread. */
        float getNormalisedValue() const { return static_cast<const juce::AudioProcessorParameter&>(*this).getValue(); }

        std::function<void()> onValueChanged;
        AudioValueTreeState* owner = nullptr;
        juce::ValueTree node;

        const bool metaFlag = true;
        const bool automatableFlag;
        const bool discreteFlag;
        const bool booleanFlag;
        const bool inPreset;
        // written and read: message thread
        int lastValue = -10000;
        const int number;
        int linkedNumber = -1;
        Parameter* link = nullptr;
        Parameter* partner = nullptr;

    protected:
        void valueChanged(int newValue) override;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void parameterChanged(Parameter* parameter, int value, int number) = 0;
        virtual bool updateExtraParameters() { return false; }
    };

    explicit AudioValueTreeState(const juce::Identifier& stateType);
    ~AudioValueTreeState() override;

    /** Message thread, during construction of the owner. */
    void addParameter(Parameter* parameter);
    Parameter* getParameter(const juce::String& parameterID) const;
    const juce::Array<Parameter*>& getParameters() const noexcept { return parameters; }

    /** Publishes every parameter whose value moved, then asks the listeners for their extras. */
    bool updateParameters();
    /** Publishes one parameter if its integer value moved since it was last published. */
    bool updateParameter(Parameter* parameter);

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

    /** Starts the polling timer (100 ms first period). */
    void startPolling() { startTimer(100); }
    int getPollingPeriod() const noexcept { return getTimerInterval(); }

    juce::ValueTree state;
    GestureTracker gestureTracker;
    // written and read: message thread
    int linkSuspendCount = 0;
    int updateSuspendCount = 0;

private:
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void timerCallback() override;

    static float normalise(const Parameter& p, int value);

    juce::Array<Parameter*> parameters;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE(AudioValueTreeState)
};
