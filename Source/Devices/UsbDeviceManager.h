#pragma once

#include "UsbDevice.h"
#include "Settings/DeviceSettings.h"
#include "Utilities/UntrustedText.h"
#include "Utilities/UntrustedXml.h"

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

    A pedal's settings file is written at the next scan tick after its settings change (several
    changes within a tick make one write), when the pedal goes and when the registry goes, so a
    host that crashes loses at most the last second. Each write goes to a temporary file that
    then replaces the old one, so a crash during the write leaves the old file whole. A write
    that fails is kept pending, retried at the next tick and reported by getSettingsWriteError.
*/
template <typename DeviceType>
class UsbBaseDeviceManager : private juce::Timer, private juce::ValueTree::Listener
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
            {
                device->getSettingsTree().removeListener(this);
                saveSettings(device);
            }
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

    /** Writes the device's settings tree, or deletes the file when the tree has no property.
        Returns false, and records the error, when the file could not be written or deleted. */
    bool saveSettings(DeviceType* device)
    {
        pendingWrites.removeAllInstancesOf(device);
        const auto file = getSettingsFile(device);
        if (file == juce::File())
            return true;

        bool written = true;
        auto& tree = device->getSettingsTree();
        if (tree.getNumProperties() > 0)
        {
            const auto xml = tree.createXml();
            // Written beside the file, then renamed over it.
            juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
            // One attempt (a rename, atomic here): a failure is retried at the next tick rather
            // than by blocking the message thread.
            written = xml != nullptr && xml->writeTo(temporary.getFile()) && temporary.getFile().replaceFileIn(file);
        }
        else
        {
            written = file.deleteFile();
        }

        if (written)
        {
            settingsWriteError = {};
            return true;
        }
        const auto error = "Could not write " + file.getFullPathName();
        if (error != settingsWriteError) // a retry that fails alike is not logged again
            juce::Logger::writeToLog(error);
        settingsWriteError = error;
        return false;
    }

    /** Empty when the last settings write succeeded, otherwise what failed. Message thread. */
    const juce::String& getSettingsWriteError() const noexcept { return settingsWriteError; }
    /** Whether a changed settings tree is still waiting for its write. */
    bool hasPendingSettingsWrites() const noexcept { return !pendingWrites.isEmpty(); }
    /** Writes every changed settings tree now, as the next tick would. */
    void writePendingSettings()
    {
        if constexpr (std::is_same_v<DeviceType, UsbDevice>)
            for (auto* device : juce::Array<DeviceType*>(pendingWrites))
                if (!saveSettings(device))
                    pendingWrites.addIfNotAlreadyThere(device);
    }

    /** Copies the properties of the device's settings file into its tree; a missing or
        malformed file, or one whose root is not "DEVICE", is ignored. */
    void loadSettings(DeviceType* device)
    {
        const auto file = getSettingsFile(device);
        if (file == juce::File() || !file.existsAsFile())
            return;

        // Someone may have edited it: read it as any document from outside.
        if (file.getSize() > maximumSettingsFileSize)
            return;
        if (auto xml = parseUntrustedXml(loadUntrustedFileText(file)))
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

    static constexpr juce::int64 maximumSettingsFileSize = 64 * 1024;

protected:
    void timerCallback() override
    {
        writePendingSettings();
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

    /** From the scan: starts and stops watching a pedal's settings for changes. */
    void watchSettings(DeviceType* device, bool watch)
    {
        if constexpr (std::is_same_v<DeviceType, UsbDevice>)
        {
            if (watch)
                device->getSettingsTree().addListener(this);
            else
                device->getSettingsTree().removeListener(this);
        }
    }

private:
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier&) override
    {
        if constexpr (std::is_same_v<DeviceType, UsbDevice>)
            for (auto* device : devices)
                if (device->getSettingsTree() == tree)
                    pendingWrites.addIfNotAlreadyThere(device);
    }

    juce::File settingsFolder;
    juce::String settingsWriteError;
    // pedals whose settings changed since their last write
    juce::Array<DeviceType*> pendingWrites;
    juce::ValueTree defaultSettings{DeviceSettings::deviceType};

    JUCE_DECLARE_NON_COPYABLE(UsbBaseDeviceManager)
};

template <>
void UsbBaseDeviceManager<UsbDevice>::scanForDevices();
