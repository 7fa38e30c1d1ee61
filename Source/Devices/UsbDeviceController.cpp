/*
 * Keeps one list of the clients sharing a pedal and derives the rest from it. Each join, role
 * change or leave edits the entries, recomputes the masks and split flag, then publishes a routing
 * snapshot, in that order, because the snapshot copies the split flag. The device thread reads
 * only that snapshot, through AudioReader and routeOf. Frames from clients pass through here on
 * their way to the driver, so bypass changes can be merged and the pedal's last values remembered.
 */
#include "UsbDeviceController.h"
#include "UsbDeviceClient.h"
#include "UsbDeviceDriver.h"
#include "../PresetFormat.h"

#include <thread>
#include <utility>

using namespace SysexProtocol;

UsbDeviceController::UsbDeviceController(UsbDeviceDriver& driverToUse) : driver(driverToUse) {}

namespace
{
juce::uint8 bitsOf(int channelSetting) noexcept
{
    // Settings 0, 1 and 2 become the bits 1, 2 and 3, so 2 overlaps both others; -1 and 3 become 0
    // and claim nothing.
    return (juce::uint8)((channelSetting + 1) & 3);
}

/** The sides an entry holds: OUT the output side, IN the input side, none both. */
juce::uint8 inBitsOf(int channelSetting, int pedalModeConfig) noexcept
{
    // Configuration 1 leaves the input side free and 0 leaves the output side free; any other
    // value, such as -1, claims both.
    return pedalModeConfig == 1 ? 0 : bitsOf(channelSetting);
}

juce::uint8 outBitsOf(int channelSetting, int pedalModeConfig) noexcept
{
    return pedalModeConfig == 0 ? 0 : bitsOf(channelSetting);
}
} // namespace

// Collects what the other entries hold on each side and tests the request against it. With setting
// 2 held under configuration 0, in is 3 and out is 0: a request for setting 2 under configuration
// 1 passes, under -1 it fails. The default null for ignoring skips no entry, as addClient refuses
// null clients.
bool UsbDeviceController::isSlotFree(int channelSetting, int pedalModeConfig,
                                     const UsbDeviceClient* ignoring) const noexcept
{
    juce::uint8 in = 0, out = 0;
    for (const auto& e : entries)
    {
        if (e.client == ignoring)
            continue;
        in |= inBitsOf(e.channel, e.pedalMode);
        out |= outBitsOf(e.channel, e.pedalMode);
    }
    return (in & inBitsOf(channelSetting, pedalModeConfig)) == 0 &&
           (out & outBitsOf(channelSetting, pedalModeConfig)) == 0;
}

// Has to run before publishRouting, which copies splitFlag. One entry that isn't channelStereo is
// enough to set the flag; an empty list gives zero masks and flag 0.
void UsbDeviceController::deriveSharedState() noexcept
{
    juce::uint8 in = 0, out = 0;
    bool anyMono = false;
    for (const auto& e : entries)
    {
        in |= inBitsOf(e.channel, e.pedalMode);
        out |= outBitsOf(e.channel, e.pedalMode);
        anyMono = anyMono || e.channel != channelStereo;
    }
    inMask = in;
    outMask = out;
    splitFlag.store(anyMono ? 1 : 0);
}

// A null client or a full list leaves everything unchanged. The size limit also protects the fixed
// arrays publishRouting fills. Channel conflicts are not tested here; that is the job of
// isSlotFree.
void UsbDeviceController::addClient(UsbDeviceClient* client, int channelSetting, int pedalModeConfig, bool bypass)
{
    jassert(entries.size() < maximumClients);
    if (client == nullptr || entries.size() >= maximumClients)
        return;

    entries.add({client, channelSetting, pedalModeConfig, bypass});
    deriveSharedState();
    publishRouting();
    // A joiner that wants the effect on where the others have it off turns it on (a first
    // instance takes the pedal's state in the connect exchange instead).
    if (entries.size() > 1)
        arbitrateBypass();
}

bool UsbDeviceController::changeRole(UsbDeviceClient* client, int channelSetting, int pedalModeConfig)
{
    auto* entry = findMutableEntry(client);
    jassert(entry != nullptr);
    // The client's own entry is ignored, so widening from setting 0 to 2 isn't blocked by the
    // channel it already holds.
    if (entry == nullptr || !isSlotFree(channelSetting, pedalModeConfig, client))
        return false;

    entry->channel = channelSetting;
    entry->pedalMode = pedalModeConfig;
    deriveSharedState();
    publishRouting();
    return true;
}

void UsbDeviceController::removeClient(UsbDeviceClient* client)
{
    for (int i = 0; i < entries.size(); ++i)
    {
        if (entries.getReference(i).client != client)
            continue;

        entries.remove(i);
        deriveSharedState();
        // Returns only after the device thread has left the old snapshot, which is what allows the
        // caller to destroy the client afterwards. A client that isn't listed changes nothing.
        publishRouting();
        if (entries.isEmpty())
            knownPedalValues = makeUnknownValues(); // the pedal's knobs may move before the next one
        else
            arbitrateBypass(); // the one that left may have been the only one with the effect on
        return;
    }
}

bool UsbDeviceController::anyEntryBypassOn() const noexcept
{
    for (const auto& entry : entries)
        if (entry.bypass)
            return true;
    return false;
}

void UsbDeviceController::arbitrateBypass()
{
    // Without a link pedalBypass keeps its value, so the comparison below is still open when this
    // is next called.
    if (driver.getStatus() == modeNone || entries.isEmpty())
        return;
    const auto on = anyEntryBypassOn();
    if (on == pedalBypass)
        return;
    pedalBypass = on;
    const juce::uint8 pair[] = {bypassParameter, (juce::uint8)(on ? 64 : 0)};
    driver.sendSysExMessage(paramChangeCommand, ParamChange, pair, 2);
}

// The const_cast is legitimate because entries is a non-const member. The pointer holds only until
// the list is next changed.
UsbDeviceController::Entry* UsbDeviceController::findMutableEntry(const UsbDeviceClient* client) noexcept
{
    return const_cast<Entry*>(std::as_const(*this).findEntry(client));
}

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

// Only stores the wish; nothing is sent until arbitrateBypass runs. A client not on the list is
// ignored.
void UsbDeviceController::setClientBypass(UsbDeviceClient* client, bool bypass)
{
    if (auto* entry = findMutableEntry(client))
        entry->bypass = bypass;
}

bool UsbDeviceController::effectForStateWrite(UsbDeviceClient* client, bool own) noexcept
{
    setClientBypass(client, own);
    // Nothing is sent here: the result is meant to travel in the state being written. Recording it
    // in pedalBypass keeps a later arbitrateBypass from sending the same value again.
    pedalBypass = entries.size() > 1 ? anyEntryBypassOn() : own;
    return pedalBypass;
}

void UsbDeviceController::notePedalValues(const juce::uint8* pairs, int length) noexcept
{
    if (pairs == nullptr)
        return;
    // A trailing number without a value is skipped: length 5 yields two pairs.
    for (int i = 0; i + 1 < length; i += 2)
    {
        // Masking to 7 bits keeps number within the 128 slots of knownPedalValues.
        const int number = pairs[i] & 0x7F, value = pairs[i + 1] & 0x7F;
        // The linked numbers set both channels of their side.
        const auto channels = number == linkedInputLevels    ? std::array<int, 2>{inputLevelLeft, inputLevelRight}
                              : number == linkedOutputLevels ? std::array<int, 2>{outputLevelLeft, outputLevelRight}
                                                             : std::array<int, 2>{number, -1};
        for (const auto n : channels)
            if (n >= 0)
                knownPedalValues[(size_t)n] = value;
    }
}

void UsbDeviceController::notePedalRecord(const juce::uint8* record, int length) noexcept
{
    // A shorter record is ignored whole, since fromBytes needs PRESET::size bytes.
    if (record == nullptr || length < PRESET::size)
        return;
    const auto r = PRESET::fromBytes(record);
    for (const auto& [number, value] : {std::pair{inputLevelLeft, r.adcL}, std::pair{inputLevelRight, r.adcR},
                                        std::pair{inputLinkSwitch, r.adcLink}, std::pair{outputLevelLeft, r.dacL},
                                        std::pair{outputLevelRight, r.dacR}, std::pair{outputLinkSwitch, r.dacLink}})
        knownPedalValues[(size_t)number] = value & 0x7F;
}

void UsbDeviceController::handleClientSysexMessage(UsbDeviceClient*, juce::uint8 command, juce::uint8 subCommand,
                                                   const juce::uint8* data, int length)
{
    if (command == paramChangeCommand)
        notePedalValues(data, length);

    // When shared, the value in data is not used for the decision: arbitrateBypass reads the
    // wishes in the entries, so the client's must have been stored with setClientBypass
    // beforehand. If the merged result equals pedalBypass, no frame goes out.
    if (command == paramChangeCommand && data != nullptr && length >= 2 && data[0] == bypassParameter &&
        (getSplitFlag() == 1 || entries.size() > 1))
    {
        // With one instance every change goes out. Shared, the pedal's effect stays on while any
        // sharing instance has it on (an IN and an OUT instance in stereo share it as well).
        if (entries.size() <= 1)
        {
            pedalBypass = data[1] != 0;
            const juce::uint8 pair[] = {bypassParameter, data[1]};
            driver.sendSysExMessage(command, subCommand, pair, 2);
            return;
        }
        arbitrateBypass();
        return;
    }

    // While split, a parameter change goes out as its first number and value only.
    if (command == paramChangeCommand && getSplitFlag() == 1 && data != nullptr && length >= 2)
    {
        driver.sendSysExMessage(command, subCommand, data, 2);
        return;
    }

    driver.sendSysExMessage(command, subCommand, data, length);
}

// Works on the snapshot alone, so the device thread never touches entries. In Audio mode with
// split set, entries left, right, left get left, right and channelNone.
int UsbDeviceController::routeOf(const Routing& routing, int mode, int index) noexcept
{
    if (!juce::isPositiveAndBelow(index, routing.count))
        return channelNone;
    const auto channel = routing.channels[(size_t)index];

    if (mode == modePedalboard)
        return channel;
    if (mode != modeAudio)
        return channelNone;

    if (!routing.split)
        return index == 0 ? channelStereo : channelNone;
    if (channel == channelStereo)
        return channelNone;
    for (int i = 0; i < index; ++i)
        if (routing.channels[(size_t)i] == channel)
            return channelNone; // only the first of each side
    return channel;
}

// Walks a copy because starting a calibration may make a client leave; its pointer is looked up in
// the live list before it is used.
void UsbDeviceController::triggerLatencyCalibration()
{
    for (const auto& entry : juce::Array<Entry>(entries))
        if (findEntry(entry.client) != nullptr)
            entry.client->startLatencyCalibration();
}

// Must not be called from inside a device callback: the wait at the end would then wait for
// itself.
void UsbDeviceController::publishRouting()
{
    // Flips between 0 and 1, so the filling below always happens in the snapshot that isn't
    // active.
    const auto next = 1 - activeRouting.load();
    auto& routing = routings[(size_t)next];
    routing.count = entries.size();
    routing.split = splitFlag.load() == 1;
    for (int i = 0; i < entries.size(); ++i)
    {
        routing.clients[(size_t)i] = entries.getReference(i).client;
        routing.channels[(size_t)i] = entries.getReference(i).channel;
    }
    // Stored only once the snapshot is complete. AudioReader raises audioInside before it loads
    // this index, so a callback either picks up the new snapshot or is seen by the wait below;
    // swapping either order would break that.
    activeRouting.store(next);
    // A callback may still be walking the previous snapshot (and its clients); wait until it has
    // left, so the snapshot can be rewritten and a removed client destroyed.
    waitForAudioCallback();
}

void UsbDeviceController::waitForAudioCallback() const noexcept
{
    for (int spins = 0; audioInside.load() != 0; ++spins)
    {
        // Yields 64 times for a callback about to finish, then sleeps 100 microseconds per round
        // to spare the processor. There is no timeout.
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
