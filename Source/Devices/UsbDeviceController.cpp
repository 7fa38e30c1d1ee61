/*
 * Decides which instance may use which channels of a pedal and tells the device thread whom to
 * call. The entry list belongs to the message thread; joining, leaving or changing channel updates
 * the list and the slot masks, then copies the list into the inactive routing snapshot and
 * switches over. The switch waits for a running callback to finish, which is what makes it
 * possible to destroy a client after it was removed. Frames from instances pass through here too,
 * so that one instance cannot switch off an effect another still uses.
 */
#include "UsbDeviceController.h"
#include "UsbDeviceClient.h"
#include "UsbDeviceDriver.h"

#include <thread>
#include <utility>

using namespace SysexProtocol;

UsbDeviceController::UsbDeviceController(UsbDeviceDriver& driverToUse) : driver(driverToUse) {}

bool UsbDeviceController::isSlotFree(int channelSetting, int pedalModeConfig) const noexcept
{
    // The setting plus one is used as a bit pattern: 0 gives 1, 1 gives 2, and 2 gives 3, which
    // overlaps both.
    const auto bit = (juce::uint8)(channelSetting + 1);
    const auto mask = pedalModeConfig == 1 ? outMask : inMask;
    return (mask & bit) == 0;
}

void UsbDeviceController::takeSlot(int channelSetting, int pedalModeConfig) noexcept
{
    const auto bit = (juce::uint8)(channelSetting + 1);
    if (pedalModeConfig == 1)
        outMask |= bit;
    else if (pedalModeConfig == 0)
        inMask |= bit;
    else
    {
        // A mode that is neither 0 nor 1 has no side of its own, so it occupies input and output
        // alike.
        inMask |= bit;
        outMask |= bit;
    }
}

void UsbDeviceController::addClient(UsbDeviceClient* client, int channelSetting, int pedalModeConfig)
{
    // The limit is also the size of the snapshot arrays, so publishRouting cannot write past their
    // end.
    jassert(entries.size() < maximumClients);
    if (client == nullptr || entries.size() >= maximumClients)
        return;

    takeSlot(channelSetting, pedalModeConfig);
    entries.add({client, channelSetting, pedalModeConfig, true});
    setSplitFlag(channelSetting != channelStereo);
    publishRouting();
}

void UsbDeviceController::changeChannel(UsbDeviceClient* client, int channelSetting)
{
    auto* entry = findMutableEntry(client);
    jassert(entry != nullptr);
    if (entry == nullptr)
        return;

    setSplitFlag(channelSetting != channelStereo);
    entry->channel = channelSetting;
    // Both sides are rebuilt from every instance's slot: the changing instance gives up its old
    // bits on its own side(s) only, and the others keep theirs.
    inMask = 0;
    outMask = 0;
    for (const auto& e : entries)
        takeSlot(e.channel, e.pedalMode);
    // The snapshot carries the channels as well as the clients, so a changed setting must be
    // published too.
    publishRouting();
}

void UsbDeviceController::removeClient(UsbDeviceClient* client)
{
    for (int i = 0; i < entries.size(); ++i)
    {
        const auto entry = entries.getReference(i);
        if (entry.client != client)
            continue;

        const auto bit = (juce::uint8)(entry.channel + 1);
        // Clearing the bit (rather than subtracting it) keeps the masks sane even when a channel
        // change has already dropped it.
        if (entry.pedalMode == 1)
            outMask &= (juce::uint8)~bit;
        else if (entry.pedalMode == 0)
            inMask &= (juce::uint8)~bit;
        else
            outMask = inMask &= (juce::uint8)~bit;

        entries.remove(i);
        publishRouting();
        return;
    }
}

UsbDeviceController::Entry* UsbDeviceController::findMutableEntry(const UsbDeviceClient* client) noexcept
{
    return const_cast<Entry*>(std::as_const(*this).findEntry(client));
}

// The result points into the array's storage and is valid only until an entry is added or removed.
const UsbDeviceController::Entry* UsbDeviceController::findEntry(const UsbDeviceClient* client) const noexcept
{
    for (auto& entry : entries)
        if (entry.client == client)
            return &entry;
    return nullptr;
}

juce::Array<UsbDeviceClient*> UsbDeviceController::getClients() const
{
    juce::Array<UsbDeviceClient*> clients;
    for (const auto& entry : entries)
        clients.add(entry.client);
    return clients;
}

void UsbDeviceController::setClientBypass(UsbDeviceClient* client, bool bypass)
{
    if (auto* entry = findMutableEntry(client))
        entry->bypass = bypass;
}

void UsbDeviceController::handleClientSysexMessage(UsbDeviceClient*, juce::uint8 command, juce::uint8 subCommand,
                                                   const juce::uint8* data, int length)
{
    // Only a split pedal arbitrates; otherwise the frame goes out unchanged at the end.
    if (command == paramChangeCommand && getSplitFlag() == 1 && data != nullptr && length >= 2)
    {
        if (data[0] == bypassParameter)
        {
            const juce::uint8 pair[] = {bypassParameter, data[1]};
            // The pedal's effect stays on while any sharing instance has it on.
            bool anyOn = false;
            for (const auto& entry : entries)
                anyOn = anyOn || entry.bypass;

            // The entries must already hold the sender's new state (setClientBypass), as the
            // decision is made from them. With A and B on and the pedal on, A going off leaves
            // anyOn true and nothing is sent; when B follows, anyOn is false, differs from
            // pedalBypass, and the frame goes out.
            if (entries.size() == 1 || anyOn != pedalBypass)
            {
                pedalBypass = data[1] != 0;
                driver.sendSysExMessage(command, subCommand, pair, 2);
            }
            return;
        }

        driver.sendSysExMessage(command, subCommand, data, 2);
        return;
    }

    driver.sendSysExMessage(command, subCommand, data, length);
}

void UsbDeviceController::triggerLatencyCalibration()
{
    for (const auto& entry : juce::Array<Entry>(entries))
        if (findEntry(entry.client) != nullptr)
            entry.client->startLatencyCalibration();
}

void UsbDeviceController::publishRouting()
{
    const auto next = 1 - activeRouting.load();
    auto& routing = routings[(size_t)next];
    // Entry order is kept, so index 0 is the longest-joined client. Slots from count upwards may
    // hold pointers of clients that have left and must not be read.
    routing.count = entries.size();
    for (int i = 0; i < entries.size(); ++i)
    {
        routing.clients[(size_t)i] = entries.getReference(i).client;
        routing.channels[(size_t)i] = entries.getReference(i).channel;
    }
    activeRouting.store(next);
    // A callback may still be walking the previous snapshot (and its clients); wait until it has
    // left, so the snapshot can be rewritten and a removed client destroyed.
    waitForAudioCallback();
}

// Relies on the default sequentially consistent atomics: a reader raises audioInside before it
// loads the index, and publishRouting stores the index before it looks at audioInside. So a reader
// is either seen here or already gets the new snapshot. Calling this from inside a device callback
// would wait for itself forever.
void UsbDeviceController::waitForAudioCallback() const noexcept
{
    for (int spins = 0; audioInside.load() != 0; ++spins)
    {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
