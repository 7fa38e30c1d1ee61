#include "UsbBootDevice.h"

UsbBootDevice::UsbBootDevice(std::shared_ptr<Platform> platformToUse, const juce::MidiDeviceInfo& inputPort,
                             const juce::MidiDeviceInfo& outputPort)
    : MidiDevice(std::move(platformToUse), inputPort, outputPort), name(getBootIdentity(inputPort.name))
{
}

juce::String UsbBootDevice::getBootIdentity(const juce::String& portName)
{
    // A whole-word match tolerates text around the name: "USB MIDI Bootloader 2" matches, "USB
    // MIDI Bootloader2" does not.
    if (portName.indexOfWholeWord(kvoBootloaderName) >= 0)
        return kvoBootloaderName;
    if (portName.indexOfWholeWord(usbBootloaderName) >= 0)
        return usbBootloaderName;
    return {};
}

void UsbBootDevice::attach(Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert(listener != nullptr);
    // Attaching the present owner again passes, since the listener list ignores duplicates.
    jassert(listeners.isEmpty() || listeners.contains(listener));
    if (listener != nullptr)
        listeners.add(listener);
}

void UsbBootDevice::detach(Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert(listeners.contains(listener));
    listeners.remove(listener);
    jassert(listeners.isEmpty());
}

//==============================================================================
namespace
{
int commonPrefixLength(const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer(), q = b.getCharPointer();
    int length = 0;
    while (!p.isEmpty() && *p == *q)
    {
        ++p;
        ++q;
        ++length;
    }
    return length;
}
} // namespace

template <>
void UsbBaseDeviceManager<UsbBootDevice>::scanForDevices()
{
    if (platform == nullptr)
        return;

    const auto inputs = platform->getMidiInputs();
    const auto outputs = platform->getMidiOutputs();

    juce::Array<UsbBootDevice*> removals;
    for (auto* device : devices)
        removals.add(device);

    // Every bootloader port pair is one device, even when several share a name: two pedals in
    // their bootloaders at once are two devices. An input is paired with an output of the same
    // boot identity that no other input took, preferring the one whose port identifier shares
    // the longest beginning with the input's (the ports of one device are numbered together).
    juce::Array<int> takenOutputs;
    for (const auto& input : inputs)
    {
        const auto identity = UsbBootDevice::getBootIdentity(input.name);
        if (identity.isEmpty())
            continue;

        int chosen = -1, chosenShared = -1;
        for (int i = 0; i < outputs.size(); ++i)
        {
            if (takenOutputs.contains(i) || UsbBootDevice::getBootIdentity(outputs[i].name) != identity)
                continue;
            const int shared = commonPrefixLength(input.identifier, outputs[i].identifier);
            if (shared > chosenShared)
            {
                chosen = i;
                chosenShared = shared;
            }
        }
        if (chosen < 0)
            continue;
        takenOutputs.add(chosen);
        const auto& output = outputs.getReference(chosen);

        // The same pair as at the last scan is the device already known.
        UsbBootDevice* known = nullptr;
        for (auto* device : devices)
            if (device->getInputInfo().identifier == input.identifier &&
                device->getOutputInfo().identifier == output.identifier)
                known = device;
        if (known != nullptr)
        {
            removals.removeFirstMatchingValue(known);
            continue;
        }

        auto* device = new UsbBootDevice(platform, input, output);
        UsbDeviceSorter sorter;
        devices.addSorted(sorter, device);
        listeners.call([device](Listener& l) { l.deviceAdded(device); });
    }

    for (auto* device : removals)
    {
        listeners.call([device](Listener& l) { l.deviceRemoved(device); });
        devices.removeObject(device);
    }
}
