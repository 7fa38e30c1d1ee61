/*
 * Recognises bootloaders by their MIDI port names and keeps the registry's list of them in step
 * with the ports present. The boot identity found in a name pairs an input with an output and also
 * serves as the device's name and lookup key. A scan adds a device for each newly complete pair
 * and removes the devices whose pair is gone, telling the registry's listeners both times. Between
 * those two moments one owner at a time holds a device through attach and detach.
 */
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
template <>
void UsbBaseDeviceManager<UsbBootDevice>::scanForDevices()
{
    if (platform == nullptr)
        return;

    const auto inputs = platform->getMidiInputs();
    const auto outputs = platform->getMidiOutputs();

    // Each known device starts as a removal and is struck off only when both its ports turn up, so
    // losing just the output also removes it.
    juce::Array<UsbBootDevice*> removals;
    for (auto* device : devices)
        removals.add(device);

    for (const auto& input : inputs)
    {
        const auto identity = UsbBootDevice::getBootIdentity(input.name);
        if (identity.isEmpty())
            continue;

        const juce::MidiDeviceInfo* output = nullptr;
        for (const auto& candidate : outputs)
        {
            if (UsbBootDevice::getBootIdentity(candidate.name) == identity)
            {
                output = &candidate;
                break;
            }
        }
        if (output == nullptr)
            continue;

        // A second bootloader of the same identity is taken to be the one already known.
        if (auto* known = findDevice(identity))
        {
            removals.removeFirstMatchingValue(known);
            continue;
        }

        auto* device = new UsbBootDevice(platform, input, *output);
        UsbDeviceSorter sorter;
        devices.addSorted(sorter, device);
        listeners.call([device](Listener& l) { l.deviceAdded(device); });
    }

    for (auto* device : removals)
    {
        // Listeners hear of the removal while the device still exists; removeObject then deletes
        // it.
        listeners.call([device](Listener& l) { l.deviceRemoved(device); });
        devices.removeObject(device);
    }
}
