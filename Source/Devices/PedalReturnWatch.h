#pragma once

#include "UsbDeviceManager.h"

#include <atomic>

/** Confirms that a pedal came back from its bootloader: waits for its record in the pedal
    registry and learns the firmware version it reports in a connect reply.

    A record nobody uses is asked itself (a Control connection, let go again once it answered,
    retried while the pedal is still starting); a record some instance uses is left alone and
    its users' next connect reply counts. The watch looks for the pedal of a given identity, or
    (when the identity is unknown, as for a pedal already in its bootloader) for the first pedal
    that was not in the registry when the watch was made. Two watches never take the same pedal,
    so two pedals updated from their bootloaders at once are confirmed one each.

    Message thread, except getReturnedVersion.
*/
class PedalReturnWatch : private juce::Timer,
                         private UsbBaseDeviceManager<UsbDevice>::Listener,
                         private UsbDeviceDriver::Listener
{
public:
    static constexpr int pollPeriodMs = 100;
    /** A pedal still starting may miss a connect request: it is asked again this often. */
    static constexpr int askAgainMs = 1000;

    PedalReturnWatch(UsbBaseDeviceManager<UsbDevice>& registry, const juce::String& identity);
    ~PedalReturnWatch() override;

    /** Starts looking; before this the watch does nothing. */
    void arm();

    /** 0 until the pedal answered, then the version it reported (0 never follows). Any thread. */
    int getReturnedVersion() const noexcept { return returnedVersion.load(); }
    /** The identity of the pedal found (empty before). */
    const juce::String& getFoundIdentity() const noexcept { return foundIdentity; }

private:
    void timerCallback() override;
    void deviceRemoved(UsbDevice* device) override;
    void deviceConnected(UsbDeviceDriver* driver) override;

    UsbDevice* findCandidate() const;
    void take(UsbDevice* device);
    void letGo();

    UsbBaseDeviceManager<UsbDevice>& registry;
    const juce::String identity;
    juce::StringArray presentBefore;
    // message thread only
    UsbDevice* watched = nullptr;
    juce::String foundIdentity;
    bool asking = false;
    juce::uint32 lastAskMs = 0;
    int versionHeard = 0;
    // written: message thread; read: any thread (the update's worker)
    std::atomic<int> returnedVersion{0};

    JUCE_DECLARE_NON_COPYABLE(PedalReturnWatch)
};
