#pragma once

#include "Utilities/ConstrainedCachedValue.h"

struct BlockSizeConstrainer
{
    static const juce::Array<int>& allowedValues();
};

struct BufferSizeConstrainer
{
    static const juce::Array<int>& allowedValues();
};

struct ASCOptionsConstrainer
{
    static const juce::Array<int>& allowedValues();
};

/** 0 the five-point Lagrange kernel ("Standard"), 1 the band-limited one ("High Quality"). The
    table starts with 1, so that any other value reads as 1. */
struct ResampleQualityConstrainer
{
    static const juce::Array<int>& allowedValues();
};

/** The typed view of one pedal's "DEVICE" settings tree.

    Owns no data: several views over the same tree see the same values, and each notifies its own
    listeners once per change, whoever made it. Callers serialise access (the tree is not
    thread-safe); in practice everything runs on the message thread.
*/
class DeviceSettings
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void settingsChanged() = 0;
    };

    explicit DeviceSettings(juce::ValueTree& deviceTree);

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    ConstrainedCachedValue<int> blockSize;
    ConstrainedCachedValue<int> outAdjust;
    ConstrainedCachedValue<int> inAdjust;
    ConstrainedCachedValue<int> extraLatency;
    ConstrainedCachedValue<int> ascEnabled;
    ConstrainedCachedValue<int> resampleQuality;

    static const juce::Identifier deviceType;

    /** Labels the options dialog shows for a block size and the speed control. */
    static juce::String blockSizeLabel(int blockSize);
    static juce::String ascLabel(int enabled);
    /** "Standard" for 0, "High Quality" for anything else (as the constrainer reads it). */
    static juce::String resampleQualityLabel(int quality);

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE(DeviceSettings)
};
