#pragma once

#include "UsbDeviceDriver.h"

class UsbDeviceClient;

/** One present pedal: its driver (MIDI, audio device, protocol state, settings) and its name,
    the identity the pedal announces in its port names. Created and destroyed by the registry on
    the message thread. The clients of the sharing plug-in instances and their controller join
    in the next step.
*/
class UsbDevice
{
public:
    /** Something that currently uses a pedal (the processor; dialogs receive it). */
    struct Holder
    {
        virtual ~Holder() = default;
        virtual UsbDevice* getDevice() = 0;
    };

    UsbDevice(std::shared_ptr<Platform> platform, const juce::String& identity, const juce::MidiDeviceInfo& input,
              const juce::MidiDeviceInfo& output);
    virtual ~UsbDevice() = default;

    /** The identity in a port name ("KVO-" and four upper-case hexadecimal digits, "KVO" as a
        whole word), or an empty string. */
    static juce::String extractDeviceName(const juce::String& text);

    const juce::String& getName() const noexcept { return name; }
    UsbDeviceDriver& getDriver() noexcept { return driver; }
    juce::ValueTree& getSettingsTree() noexcept { return driver.getSettingsTree(); }

private:
    UsbDeviceDriver driver;
    juce::String name;

    JUCE_DECLARE_NON_COPYABLE(UsbDevice)
};
