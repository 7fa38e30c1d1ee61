#include "PedalSession.h"

#include "Devices/PedalLease.h"
#include "PluginProcessor.h"

namespace juce
{
// The Linux message loop's single-step dispatcher: the tool pumps the loop itself (it has no
// application object), without enabling modal loops in the product's build of JUCE.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

PedalSession::PedalSession()
{
    // The same folder as the plug-in's, so settings are shared with it. A plug-in instance in
    // this process has set it already.
    if (pedalRegistry->getSettingsFolder() == juce::File())
    {
        const auto folder = VellicorFiles::getSettingsDirectory();
        (void)folder.createDirectory();
        pedalRegistry->setSettingsFolder(folder);
    }
    rescan();
}

PedalSession::~PedalSession()
{
    // Whatever a verb changed is on disk before the tool exits.
    pedalRegistry->writePendingSettings();
}

void PedalSession::rescan()
{
    pedalRegistry->scanForDevices();
    bootRegistry->scanForDevices();
}

bool PedalSession::runUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return condition();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

namespace
{
struct ConnectReplies : UsbDeviceDriver::Listener
{
    int replies = 0;
    void deviceConnected(UsbDeviceDriver*) override { ++replies; }
};
} // namespace

int PedalSession::probeFirmwareVersion(UsbDevice& device, int timeoutMs)
{
    auto& driver = device.getDriver();
    if (device.getNumClients() > 0)
        return driver.getStatus() != modeNone ? driver.getFirmwareVersion() : 0;

    ConnectReplies replies;
    driver.addListener(&replies);
    driver.connect(modeControl);
    const juce::String name = device.getName();
    // The record may go meanwhile (the pedal unplugged): ask the registry, not the pointer.
    const bool answered =
        runUntil([&] { return pedalRegistry->findDevice(name) != &device || replies.replies > 0; }, timeoutMs);
    if (pedalRegistry->findDevice(name) != &device)
        return 0;
    driver.removeListener(&replies);
    const int version = answered ? driver.getFirmwareVersion() : 0;
    driver.disconnect();
    return version;
}

bool PedalSession::isBusy(UsbDevice& device) const
{
    return device.getNumClients() > 0 || PedalLease::isHeldElsewhere(device.getName());
}

juce::String modeName(int mode)
{
    switch (mode)
    {
        case modeControl:
            return "Control";
        case modeAudio:
            return "Audio";
        case modePedalboard:
            return "Pedalboard";
        default:
            return "none";
    }
}
