#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** The only door to the operating system's MIDI ports and audio devices.

    The registry, MidiDevice and the driver (and later the bootloader registry and the firmware
    controller) reach ports and devices through this interface alone. Two implementations exist:
    NativePlatform (JUCE's MIDI classes and the native audio device type) and VirtualPlatform
    (simulated pedals). Which one is in force is decided once, at start-up, from the environment
    (see createFromEnvironment); tests install one with setCurrent.
*/
class Platform
{
public:
    /** An open MIDI input port. It calls its callback on the system's MIDI thread between start()
        and stop(); once stop() has returned (or the port is destroyed) no call is running or
        will come. */
    class MidiInputPort
    {
    public:
        virtual ~MidiInputPort() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    /** An open MIDI output port. sendMessageNow sends at once, without queueing. */
    class MidiOutputPort
    {
    public:
        virtual ~MidiOutputPort() = default;
        virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
        virtual void clearAllPendingMessages() {}
    };

    virtual ~Platform() = default;

    /** Name and identifier of every MIDI input and output port, in the system's order. */
    virtual juce::Array<juce::MidiDeviceInfo> getMidiInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getMidiOutputs() = 0;

    /** Opens an input port by identifier; null when it cannot be opened. The port passes a null
        source pointer to the callback when it has no JUCE MidiInput behind it. */
    virtual std::unique_ptr<MidiInputPort> openMidiInput(const juce::String& identifier,
                                                         juce::MidiInputCallback* callback) = 0;
    /** Opens an output port by identifier; null when it cannot be opened. */
    virtual std::unique_ptr<MidiOutputPort> openMidiOutput(const juce::String& identifier) = 0;

    /** A fresh audio device type of the platform's audio system. A pedal's audio device is listed
        under the pedal's identity. */
    virtual std::unique_ptr<juce::AudioIODeviceType> createAudioDeviceType() = 0;

    //==============================================================================
    /** The platform in force. The first call makes the start-up choice from the environment.
        Message thread. */
    static std::shared_ptr<Platform> getCurrent();

    /** Replaces the platform in force (tests); null returns to the start-up choice at the next
        getCurrent. Objects that already opened ports keep what they opened. Message thread. */
    static void setCurrent(std::shared_ptr<Platform> platform);

    /** The environment variable that switches virtual pedals on (see README). */
    static constexpr const char* virtualPedalsVariable = "VELLICOR_VIRTUAL_PEDALS";

    /** A VirtualPlatform when VELLICOR_VIRTUAL_PEDALS holds a pedal list, else the native one.
        A value that does not parse leaves the native platform (and logs why). */
    static std::shared_ptr<Platform> createFromEnvironment();
};
