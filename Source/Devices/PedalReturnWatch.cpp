#include "PedalReturnWatch.h"

namespace
{
/** The pedals some watch has taken (message thread only). */
juce::StringArray& takenIdentities()
{
    static juce::StringArray taken;
    return taken;
}
} // namespace

PedalReturnWatch::PedalReturnWatch(UsbBaseDeviceManager<UsbDevice>& registryToWatch, const juce::String& identityToFind)
    : registry(registryToWatch), identity(identityToFind)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (auto* device : registry.getDevices())
        presentBefore.add(device->getName());
    registry.addListener(this);
}

PedalReturnWatch::~PedalReturnWatch()
{
    stopTimer();
    letGo();
    registry.removeListener(this);
}

void PedalReturnWatch::arm()
{
    if (!isTimerRunning() && returnedVersion.load() == 0)
        startTimer(pollPeriodMs);
}

UsbDevice* PedalReturnWatch::findCandidate() const
{
    if (identity.isNotEmpty())
        return takenIdentities().contains(identity) ? nullptr : registry.findDevice(identity);
    for (auto* device : registry.getDevices())
        if (!presentBefore.contains(device->getName()) && !takenIdentities().contains(device->getName()))
            return device;
    return nullptr;
}

void PedalReturnWatch::take(UsbDevice* device)
{
    watched = device;
    foundIdentity = device->getName();
    takenIdentities().add(foundIdentity);
    device->getDriver().addListener(this);
    asking = device->getNumClients() == 0;
}

void PedalReturnWatch::letGo()
{
    if (watched == nullptr)
        return;
    auto& driver = watched->getDriver();
    driver.removeListener(this);
    // Only the connection this watch opened is closed; a user's stays.
    if (asking && watched->getNumClients() == 0)
        driver.disconnect();
    takenIdentities().removeString(foundIdentity);
    watched = nullptr;
    asking = false;
}

void PedalReturnWatch::timerCallback()
{
    if (versionHeard != 0)
    {
        // Let go outside the driver's own notification, then publish.
        stopTimer();
        letGo();
        returnedVersion = versionHeard;
        return;
    }

    if (watched == nullptr)
    {
        if (auto* device = findCandidate())
            take(device);
        else
            return;
        lastAskMs = 0;
    }

    if (!asking)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    if (lastAskMs == 0 || now - lastAskMs >= (juce::uint32)askAgainMs)
    {
        lastAskMs = juce::jmax(1u, now);
        watched->getDriver().connect(modeControl);
    }
}

void PedalReturnWatch::deviceRemoved(UsbDevice* device)
{
    // A pedal the registry still listed when the watch was made, but which had gone: when it
    // comes back it is a new arrival.
    presentBefore.removeString(device->getName());
    if (device != watched)
        return;
    // The record goes (a stale one from before the restart, or the pedal left again): look anew.
    watched->getDriver().removeListener(this);
    takenIdentities().removeString(foundIdentity);
    watched = nullptr;
    asking = false;
}

void PedalReturnWatch::deviceConnected(UsbDeviceDriver* driver)
{
    if (watched != nullptr && driver == &watched->getDriver() && driver->getFirmwareVersion() != 0)
        versionHeard = driver->getFirmwareVersion();
}
