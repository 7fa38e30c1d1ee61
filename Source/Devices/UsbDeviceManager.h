#pragma once

#include "UsbDevice.h"
#include "Settings/DeviceSettings.h"

#include <juce_events/juce_events.h>
#include <type_traits>

/** The sort order of the registry: by name, JUCE String::compare (code points, case-sensitive). */
struct UsbDeviceSorter
{
    template <typename DeviceType>
    static int compareElements(DeviceType* a, DeviceType* b)
    {
        return a->getName().compare(b->getName());
    }
};

/** The process-wide registry of present devices, shared by all plug-in instances through a
    juce::SharedResourcePointer. Message thread only; no lock.

    It scans the platform's ports 50 ms after creation and then every 1000 ms, keeps one record
    per present device sorted by name, tells its listeners about arrivals and removals, and (for
    pedals) loads and saves each pedal's settings file in the settings folder. It also keeps the
    default "DEVICE" tree that the processor uses for its latency estimate; it never reads it.
*/
template <typename DeviceType>
class UsbBaseDeviceManager : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void deviceAdded(DeviceType*) {}
        virtual void deviceRemoved(DeviceType*) {}
    };

    static constexpr int firstScanDelayMs = 50;
    static constexpr int scanPeriodMs = 1000;

    /** Uses the platform in force (Platform::getCurrent). */
    UsbBaseDeviceManager() : UsbBaseDeviceManager(Platform::getCurrent()) {}

    explicit UsbBaseDeviceManager(std::shared_ptr<Platform> platformToUse) : platform(std::move(platformToUse))
    {
        startTimer(firstScanDelayMs);
    }

    ~UsbBaseDeviceManager() override
    {
        stopTimer();
        if constexpr (std::is_same_v<DeviceType, UsbDevice>)
            for (auto* device : devices)
                saveSettings(device);
        devices.clear();
    }

    /** Looks at the platform's ports and devices now (the timer calls it). */
    void scanForDevices();

    void setSettingsFolder(const juce::File& folder) { settingsFolder = folder; }
    const juce::File& getSettingsFolder() const noexcept { return settingsFolder; }

    void setDefaultSettings(const juce::ValueTree& tree) { defaultSettings = tree; }
    juce::ValueTree& getDefaultSettings() noexcept { return defaultSettings; }

    int getNumDevices() const noexcept { return devices.size(); }
    DeviceType* getDevice(int index) const noexcept { return devices[index]; }
    const juce::OwnedArray<DeviceType>& getDevices() const noexcept { return devices; }
    DeviceType* findDevice(const juce::String& name) const
    {
        for (auto* device : devices)
            if (device->getName() == name)
                return device;
        return nullptr;
    }

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

    bool isFirstScanDone() const noexcept { return firstScanDone; }

    /** settingsFolder + name + "-settings.xml"; an empty File when no folder is set. */
    juce::File getSettingsFile(DeviceType* device) const
    {
        if (settingsFolder == juce::File())
            return {};
        return settingsFolder.getChildFile(device->getName() + "-settings.xml");
    }

    /** Writes the device's settings tree, or deletes the file when the tree has no property. */
    void saveSettings(DeviceType* device)
    {
        const auto file = getSettingsFile(device);
        if (file == juce::File())
            return;

        auto& tree = device->getSettingsTree();
        if (tree.getNumProperties() > 0)
        {
            if (auto xml = tree.createXml())
                (void)xml->writeTo(file);
        }
        else
        {
            (void)file.deleteFile();
        }
    }

    /** Copies the properties of the device's settings file into its tree; a missing or
        malformed file, or one whose root is not "DEVICE", is ignored. */
    void loadSettings(DeviceType* device)
    {
        const auto file = getSettingsFile(device);
        if (file == juce::File() || !file.existsAsFile())
            return;

        if (auto xml = juce::XmlDocument::parse(file))
        {
            const auto loaded = juce::ValueTree::fromXml(*xml);
            if (!loaded.hasType(DeviceSettings::deviceType))
                return;
            auto& tree = device->getSettingsTree();
            for (int i = 0; i < loaded.getNumProperties(); ++i)
            {
                const auto key = loaded.getPropertyName(i);
                tree.setProperty(key, loaded.getProperty(key), nullptr);
            }
        }
    }

protected:
    void timerCallback() override
    {
        scanForDevices();
        if (!firstScanDone)
        {
            firstScanDone = true;
            startTimer(scanPeriodMs);
        }
    }

    std::shared_ptr<Platform> platform;
    bool firstScanDone = false;
    juce::ListenerList<Listener> listeners;
    juce::OwnedArray<DeviceType> devices;

private:
    juce::File settingsFolder;
    juce::ValueTree defaultSettings{DeviceSettings::deviceType};

    JUCE_DECLARE_NON_COPYABLE(UsbBaseDeviceManager)
};

template <>
void UsbBaseDeviceManager<UsbDevice>::scanForDevices();
