#pragma once

#include "PedalLease.h"
#include "UsbDeviceClient.h"
#include "UsbDeviceController.h"
#include "UsbDeviceDriver.h"

/** One present pedal: its driver (MIDI, audio device, protocol state, settings), its controller,
    one client per plug-in instance using it, and its name, the identity the pedal announces in
    its port names. Created and destroyed by the registry on the message thread.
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
    virtual ~UsbDevice();

    /** The identity in a port name ("KVO-" and four upper-case hexadecimal digits, "KVO" as a
        whole word), or an empty string. */
    static juce::String extractDeviceName(const juce::String& text);

    const juce::String& getName() const noexcept { return name; }
    UsbDeviceDriver& getDriver() noexcept { return driver; }
    juce::ValueTree& getSettingsTree() noexcept { return driver.getSettingsTree(); }
    UsbDeviceController& getController() noexcept { return controller; }

    /** Joins an instance: a new client with the pedal's settings in its stream, registered for
        its channels and side. Null when those channels are taken there. */
    UsbDeviceClient* addClient(int channelSetting, int pedalModeConfig, bool bypass = true);
    /** Stops the client's stream, frees its slot and destroys it. Returns true when it was the
        last client. */
    bool removeClient(UsbDeviceClient* client);
    int getNumClients() const noexcept { return clients.size(); }
    UsbDeviceClient* getClient(int index) const noexcept { return clients[index]; }

private:
    UsbDeviceDriver driver;
    UsbDeviceController controller{driver};
    juce::OwnedArray<UsbDeviceClient> clients;
    juce::String name;
    // message thread: held while any instance is attached, so other processes see it busy
    std::unique_ptr<PedalLease> lease;

    JUCE_DECLARE_NON_COPYABLE(UsbDevice)
};
