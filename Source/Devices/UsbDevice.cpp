#include "UsbDevice.h"
#include "Platform/PedalIdentity.h"

UsbDevice::UsbDevice(std::shared_ptr<Platform> platform, const juce::String& identity,
                     const juce::MidiDeviceInfo& input, const juce::MidiDeviceInfo& output)
    : driver(std::move(platform), identity, input, output), name(identity)
{
}

juce::String UsbDevice::extractDeviceName(const juce::String& text)
{
    return PedalIdentity::find(text);
}
