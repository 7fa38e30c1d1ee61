#include "DeviceSettings.h"

const juce::Array<int>& BlockSizeConstrainer::allowedValues()
{
    static const juce::Array<int> values{0, 32, 64, 96, 128, 192, 256, 512, 1024, 2048};
    return values;
}

const juce::Array<int>& BufferSizeConstrainer::allowedValues()
{
    // 3 "Minimal" comes last, so that each class's value is its entry in the dialog's list.
    static const juce::Array<int> values{0, 1, 2, 3};
    return values;
}

const juce::Array<int>& ASCOptionsConstrainer::allowedValues()
{
    static const juce::Array<int> values{0, 1};
    return values;
}

const juce::Array<int>& ResampleQualityConstrainer::allowedValues()
{
    static const juce::Array<int> values{1, 0};
    return values;
}

const juce::Identifier DeviceSettings::deviceType{"DEVICE"};

namespace
{
// Called from the first member's initialiser, so in debug builds the tree is checked before any
// setting binds to it.
juce::ValueTree& checkedTree(juce::ValueTree& tree)
{
    jassert(tree.isValid() && tree.hasType(DeviceSettings::deviceType));
    return tree;
}
} // namespace

// The default block size of 8 is deliberately outside the allowed table: defaults are used as
// they stand, so a pedal that has never been configured runs with 8-sample device buffers.
DeviceSettings::DeviceSettings(juce::ValueTree& deviceTree)
    : blockSize(checkedTree(deviceTree), "blockSize", nullptr, 8,
                &AllowedValueConstrainer<BlockSizeConstrainer>::constrain),
      outAdjust(deviceTree, "outAdjust", nullptr, 1, &AllowedValueConstrainer<BufferSizeConstrainer>::constrain),
      inAdjust(deviceTree, "inAdjust", nullptr, 0, &AllowedValueConstrainer<BufferSizeConstrainer>::constrain),
      extraLatency(deviceTree, "extraLatency", nullptr, 0, &RangeConstrainer<int, 0, 9999>::constrain),
      ascEnabled(deviceTree, "ascEnabled", nullptr, 1, &AllowedValueConstrainer<ASCOptionsConstrainer>::constrain),
      resampleQuality(deviceTree, "resampleQuality", nullptr, 1,
                      &AllowedValueConstrainer<ResampleQualityConstrainer>::constrain)
{
    for (auto* value : {&blockSize, &outAdjust, &inAdjust, &extraLatency, &ascEnabled, &resampleQuality})
        value->onChange = [this] { listeners.call([](Listener& l) { l.settingsChanged(); }); };
}

juce::String DeviceSettings::blockSizeLabel(int size)
{
    return size == 0 ? juce::String("Same As Host") : juce::String(size) + " samples";
}

juce::String DeviceSettings::ascLabel(int enabled)
{
    // Any number other than 1 reads as disabled.
    return enabled == 1 ? "Enabled" : "Disabled";
}

juce::String DeviceSettings::resampleQualityLabel(int quality)
{
    return quality == 0 ? "Standard" : "High Quality";
}
