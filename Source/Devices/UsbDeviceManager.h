#pragma once

#include "Settings/DeviceSettings.h"

#include <juce_events/juce_events.h>

/** The process-wide registry of attached devices, shared by all plug-in instances through a
    juce::SharedResourcePointer. Message thread only.

    It keeps the folder of the per-pedal settings files and the default "DEVICE" tree that feeds
    the latency estimate while no pedal is attached.
*/
template <typename DeviceType>
class UsbBaseDeviceManager
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void deviceAdded(DeviceType*) {}
        virtual void deviceRemoved(DeviceType*) {}
    };

    UsbBaseDeviceManager() = default;
    virtual ~UsbBaseDeviceManager() = default;

    void setSettingsFolder(const juce::File& folder) { settingsFolder = folder; }
    const juce::File& getSettingsFolder() const noexcept { return settingsFolder; }

    void setDefaultSettings(const juce::ValueTree& tree) { defaultSettings = tree; }
    juce::ValueTree& getDefaultSettings() noexcept { return defaultSettings; }

    int getNumDevices() const noexcept { return devices.size(); }
    DeviceType* getDevice(int index) const noexcept { return devices[index]; }

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

protected:
    juce::OwnedArray<DeviceType> devices;
    juce::ListenerList<Listener> listeners;

private:
    juce::File settingsFolder;
    juce::ValueTree defaultSettings{DeviceSettings::deviceType};

    JUCE_DECLARE_NON_COPYABLE(UsbBaseDeviceManager)
};
