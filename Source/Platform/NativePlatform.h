#pragma once

#include "Platform.h"

/** The operating system's MIDI ports (JUCE MidiInput/MidiOutput) and its native audio system
    (CoreAudio, WASAPI, ALSA). Not exercised on machines without a pedal; kept small. */
class NativePlatform : public Platform
{
public:
    juce::Array<juce::MidiDeviceInfo> getMidiInputs() override;
    juce::Array<juce::MidiDeviceInfo> getMidiOutputs() override;
    std::unique_ptr<MidiInputPort> openMidiInput(const juce::String& identifier,
                                                 juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openMidiOutput(const juce::String& identifier) override;
    std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() override;

    /** Wraps a native audio device type so that every device whose name contains a pedal
        identity is listed (and created) under that identity alone; other names pass through. */
    static std::unique_ptr<juce::AudioIODeviceType>
    presentPedalsByIdentity(std::unique_ptr<juce::AudioIODeviceType> nativeType);
};
