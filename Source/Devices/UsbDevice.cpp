#include "UsbDevice.h"
#include "Platform/PedalIdentity.h"

UsbDevice::UsbDevice(std::shared_ptr<Platform> platform, const juce::String& identity,
                     const juce::MidiDeviceInfo& input, const juce::MidiDeviceInfo& output)
    : driver(std::move(platform), identity, input, output), name(identity)
{
    // Set here because the controller is a member constructed after the driver.
    driver.setController(&controller);
}

UsbDevice::~UsbDevice()
{
    // The device thread must be gone before the streams it feeds.
    driver.destroyAudioDevice();
    while (auto* client = clients.getLast())
        removeClient(client);
    driver.setController(nullptr);
}

UsbDeviceClient* UsbDevice::addClient(int channelSetting, int pedalModeConfig, bool bypass)
{
    if (!controller.isSlotFree(channelSetting, pedalModeConfig))
        return nullptr;

    if (clients.isEmpty())
        lease = std::make_unique<PedalLease>(name);
    auto* client = clients.add(std::make_unique<UsbDeviceClient>(controller, name, clients.size() + 1));
    driver.applySettingsToStream(*client);
    controller.addClient(client, channelSetting, pedalModeConfig, bypass);
    return client;
}

bool UsbDevice::removeClient(UsbDeviceClient* client)
{
    if (client == nullptr || !clients.contains(client))
        return clients.isEmpty();

    client->getStream().stopStreaming();
    controller.removeClient(client);
    clients.removeObject(client);
    if (clients.isEmpty())
        lease.reset();
    return clients.isEmpty();
}

juce::String UsbDevice::extractDeviceName(const juce::String& text)
{
    return PedalIdentity::find(text);
}
