#pragma once

#include "Devices/UsbDeviceManager.h"
#include "Platform/Virtual/VirtualPlatform.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace device_tests
{
/** Installs a fresh virtual platform (no pedals yet) as the platform in force while it lives. */
struct ScopedVirtualPlatform
{
    std::shared_ptr<VirtualPlatform> platform = std::make_shared<VirtualPlatform>();

    ScopedVirtualPlatform() { Platform::setCurrent(platform); }
    ~ScopedVirtualPlatform() { Platform::setCurrent(nullptr); }

    std::shared_ptr<VirtualPedal> add(const juce::String& identity, int channelNibble = 0)
    {
        VirtualPedalConfig config;
        config.identity = identity;
        config.channelNibble = channelNibble;
        return platform->addPedal(config);
    }
};

/** Records what a driver tells its listeners. Message thread. */
struct DriverEvents : UsbDeviceDriver::Listener
{
    int connected = 0, statusChanges = 0;
    std::vector<juce::MidiMessage> messages;

    void deviceConnected(UsbDeviceDriver*) override { ++connected; }
    void deviceStatusChanged(UsbDeviceDriver*) override { ++statusChanges; }
    void incomingMidiMessage(UsbDeviceDriver*, const juce::MidiMessage& m) override { messages.push_back(m); }

    /** The last delivered frame with this command and sub-command, or null. */
    const juce::MidiMessage* find(int command, int sub) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        {
            const auto* raw = it->getRawData();
            if (it->getRawDataSize() >= 10 && raw[0] == 0xF0 && (raw[7] >> 4) == command && raw[8] == sub)
                return &*it;
        }
        return nullptr;
    }
};

/** A frame as a pedal would send it. */
inline juce::MidiMessage pedalFrame(juce::uint8 deviceByte, int command, int channel, int sub,
                                    std::vector<juce::uint8> payload = {})
{
    std::vector<juce::uint8> data{
        0x00, 0x6D, 0x3A, 0x00, 0x02, deviceByte, (juce::uint8)((command << 4) | channel), (juce::uint8)sub};
    data.insert(data.end(), payload.begin(), payload.end());
    return juce::MidiMessage::createSysExMessage(data.data(), (int)data.size());
}

inline juce::MidiMessage rawMessage(std::vector<juce::uint8> bytes)
{
    return juce::MidiMessage(bytes.data(), (int)bytes.size());
}
} // namespace device_tests
