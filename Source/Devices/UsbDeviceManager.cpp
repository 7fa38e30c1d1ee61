#include "UsbDeviceManager.h"

template <>
void UsbBaseDeviceManager<UsbDevice>::scanForDevices()
{
    if (platform == nullptr)
        return;

    const auto inputs = platform->getMidiInputs();
    const auto outputs = platform->getMidiOutputs();

    juce::Array<UsbDevice*> removals;
    for (auto* device : devices)
        removals.add(device);

    for (const auto& input : inputs)
    {
        const auto identity = UsbDevice::extractDeviceName(input.name);
        if (identity.isEmpty())
            continue;

        const juce::MidiDeviceInfo* output = nullptr;
        for (const auto& candidate : outputs)
        {
            if (UsbDevice::extractDeviceName(candidate.name) == identity)
            {
                output = &candidate;
                break;
            }
        }
        if (output == nullptr)
            continue;

        // A pedal counts only while its audio device is listed under exactly its identity.
        {
            auto type = platform->createAudioDeviceType();
            if (type == nullptr)
                continue;
            type->scanForDevices();
            if (!type->getDeviceNames(false).contains(identity))
                continue;
        }

        if (auto* known = findDevice(identity))
        {
            removals.removeFirstMatchingValue(known);
            // Unplugged and plugged in again since the last scan: the same identity under new
            // port identifiers. The record (and its instances) stay; its driver takes the new ports.
            auto& midi = known->getDriver().getMidiDevice();
            if (midi.getInputInfo().identifier != input.identifier ||
                midi.getOutputInfo().identifier != output->identifier)
                known->getDriver().portsReplaced(input, *output);
            continue;
        }

        auto* device = new UsbDevice(platform, identity, input, *output);
        UsbDeviceSorter sorter;
        devices.addSorted(sorter, device);
        loadSettings(device);
        watchSettings(device, true);
        listeners.call([device](Listener& l) { l.deviceAdded(device); });
    }

    for (auto* device : removals)
    {
        watchSettings(device, false);
        saveSettings(device);
        listeners.call([device](Listener& l) { l.deviceRemoved(device); });
        devices.removeObject(device);
    }
}
