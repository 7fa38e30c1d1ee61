#pragma once

#include "Devices/UsbBootDevice.h"
#include "Devices/UsbDeviceManager.h"

#include <functional>
#include <ostream>

/** What every verb of the pedal tool works with: the process's two registries (shared with any
    plug-in instance in the same process), the settings folder the plug-in uses, and a way to run
    JUCE's message loop until something holds. Message thread.
*/
class PedalSession
{
public:
    /** Takes hold of both registries and looks at the ports now, so a verb sees every pedal. */
    PedalSession();
    ~PedalSession();

    UsbBaseDeviceManager<UsbDevice>& pedals() { return *pedalRegistry; }
    UsbBaseDeviceManager<UsbBootDevice>& bootloaders() { return *bootRegistry; }

    /** Looks at the ports again (both registries). */
    void rescan();

    /** Runs the message loop until the condition holds (true) or the time is up (false). */
    static bool runUntil(const std::function<bool()>& condition, int timeoutMs);

    /** The firmware version the pedal reports: the one its users' connection learnt, or, when
        nobody uses it, from a Control connection of its own that is let go again. 0 when it did
        not answer within the time. */
    int probeFirmwareVersion(UsbDevice& device, int timeoutMs = 3000);

    /** Whether a plug-in instance (of this process or, through the pedal's lease, of another)
        holds the pedal. */
    bool isBusy(UsbDevice& device) const;

private:
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> pedalRegistry;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootRegistry;
};

/** "Control", "Audio", "Pedalboard" or "none". */
juce::String modeName(int mode);
