#pragma once

#include "Platform/Platform.h"
#include "VirtualPedal.h"

#include <memory>
#include <mutex>
#include <vector>

/** The platform of simulated pedals: lists the endpoints of the pedals it holds that are present,
    opens their MIDI ports and creates their audio devices. Pedals are added and removed at any
    time (tests; the environment variable at start-up). */
class VirtualPlatform : public Platform
{
public:
    VirtualPlatform() = default;
    explicit VirtualPlatform(const std::vector<VirtualPedalConfig>& pedals);

    std::shared_ptr<VirtualPedal> addPedal(const VirtualPedalConfig& config);
    void removePedal(const juce::String& identity);
    std::shared_ptr<VirtualPedal> getPedal(const juce::String& identity) const;
    std::vector<std::shared_ptr<VirtualPedal>> getPedals() const;

    juce::Array<juce::MidiDeviceInfo> getMidiInputs() override;
    juce::Array<juce::MidiDeviceInfo> getMidiOutputs() override;
    std::unique_ptr<MidiInputPort> openMidiInput(const juce::String& identifier,
                                                 juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openMidiOutput(const juce::String& identifier) override;
    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override;

private:
    // guarded by lock: changed by tests (any thread), read by the registry and device types
    mutable std::mutex lock;
    std::vector<std::shared_ptr<VirtualPedal>> pedals;
};
