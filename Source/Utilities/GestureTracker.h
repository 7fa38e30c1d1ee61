#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Brackets editor and pedal edits of host-visible parameters in host change gestures.

    A gesture's first 80 ms of values are held back (hosts that write automation need the touch
    before the first value), pedal gestures end by themselves after 300 ms of quiet, and any
    internal write ends an open gesture at once. Message thread only.
*/
class GestureTracker
{
public:
    enum ParameterChangeSource
    {
        internal = 0,
        device = 2,
        editor = 3
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void gestureBegun(juce::AudioProcessorParameter*) = 0;
        virtual void gestureEnded(juce::AudioProcessorParameter*) = 0;
    };

    class GestureState : public juce::MultiTimer
    {
    public:
        GestureState(GestureTracker& owner, juce::AudioProcessorParameter& parameter, bool beginDelayEnabled);
        ~GestureState() override;

        enum TimerIds
        {
            autoEndTimer = 0,
            beginDelayTimer = 1
        };

        static constexpr int beginDelayMs = 80;

        void timerCallback(int id) override;

        /** Applies a normalised value by the gesture rules: held back while the begin delay runs. */
        void applyValue(float normalisedValue);

        bool isBeginDelayRunning() const noexcept { return beginDelayRunning; }
        bool isIdle() const noexcept { return idle; }
        bool isPending() const noexcept { return pending; }
        ParameterChangeSource getSource() const noexcept { return source; }
        juce::AudioProcessorParameter* getParameter() const noexcept { return parameter; }

    private:
        friend class GestureTracker;

        /** Starts a delay timer and notes when, so that the delay is kept exactly. */
        void startDelay(int id, int delayMs);
        /** True (and the timer restarted for the rest) when it fired before its delay had passed. */
        bool firedEarly(int id, double startedMs, int delayMs);

        int autoEndDelayMs = 300;
        // message thread only: when each delay timer was last started (high-resolution ms)
        double beginDelayStartedMs = 0.0, autoEndStartedMs = 0.0;
        GestureTracker* tracker;
        juce::AudioProcessorParameter* parameter;
        ParameterChangeSource source = internal;
        const bool beginDelayEnabled;
        bool beginDelayRunning = false;
        bool pending = false;
        bool endAfterPending = false;
        float pendingValue = 0.0f;
        bool idle = true;
    };

    GestureTracker();

    /** Opens or continues a gesture for an editor or pedal change; null for any other source or a
        parameter the host does not see (that gesture, if any, is force-ended). */
    GestureState* getOrCreateGestureState(juce::AudioProcessorParameter* parameter, ParameterChangeSource source);

    /** Ends the open gesture of the parameter if this source may (or always, when forced). */
    void endGesture(juce::AudioProcessorParameter* parameter, ParameterChangeSource source, bool force);

    /** Applies a value the way editor and pedal writers do (see GestureState::applyValue). */
    void applyValue(juce::AudioProcessorParameter* parameter, ParameterChangeSource source, float normalisedValue);

    /** Creates the state of an automatable parameter; a second one for the same parameter is refused. */
    void addParameter(juce::AudioProcessorParameter* parameter);

    GestureState* findState(const juce::AudioProcessorParameter* parameter) const;

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

    /** True inside a plug-in wrapper, where hosts expect the gesture touch before the values. */
    static bool isBeginDelayEnabledByHost();

private:
    juce::OwnedArray<GestureState> states;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE(GestureTracker)
};
