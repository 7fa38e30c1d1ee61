#pragma once

#include "DeviceModes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

class UsbDeviceDriver;
class UsbDeviceClient;

/** Keeps the list of plug-in instances sharing one pedal: guards the channel slots, routes the
    pedal's audio to the instances' streams and arbitrates the one bypass switch they share.

    Everything runs on the message thread except the routing snapshot, which the pedal's device
    thread reads (see AudioReader). A change of the list is published as a new snapshot, and the
    controller waits until the device thread has left the old one before it reuses it, so a
    client that has left is never called again once removeClient has returned.
*/
class UsbDeviceController
{
public:
    static constexpr int maximumClients = 4;

    struct Entry
    {
        UsbDeviceClient* client = nullptr;
        int channel = channelStereo; // ChannelSetting
        int pedalMode = -1;          // PedalModeConfig
        bool bypass = true;
    };

    /** What the device thread sees of the list. */
    struct Routing
    {
        std::array<UsbDeviceClient*, maximumClients> clients{};
        std::array<int, maximumClients> channels{};
        int count = 0;
        bool split = false;
    };

    /** Which device channels the entry at `index` is called with while the pedal's status is
        `mode`: a ChannelSetting (Mono L: channel 0, Mono R: channel 1, Stereo: all), or
        channelNone when it is not called. In Audio mode the pedal serves one stereo instance, or
        the first Mono L and the first Mono R; in Pedalboard mode every entry gets the channels
        of its own setting, so an OUT Stereo instance keeps streaming beside mono IN instances. */
    static int routeOf(const Routing& routing, int mode, int index) noexcept;

    explicit UsbDeviceController(UsbDeviceDriver& driver);

    //==============================================================================
    /** Whether the channels (setting + 1 as bits) are free on the side the configuration uses
        (OUT: output side; IN: input side; none: both), not counting `ignoring`'s own entry. */
    bool isSlotFree(int channelSetting, int pedalModeConfig, const UsbDeviceClient* ignoring = nullptr) const noexcept;
    /** Joins a client with its channels, its side (PedalModeConfig, -1 outside Pedalboard) and
        its own bypass parameter. */
    void addClient(UsbDeviceClient* client, int channelSetting, int pedalModeConfig, bool bypass = true);
    /** A client of this pedal changes its channels and/or its side. Refused (false, nothing
        changes) when another instance holds the channels asked for on that side. */
    bool changeRole(UsbDeviceClient* client, int channelSetting, int pedalModeConfig);
    /** Frees the client's slot and removes its entry; the device thread no longer calls it once
        this returns. */
    void removeClient(UsbDeviceClient* client);

    void setClientBypass(UsbDeviceClient* client, bool bypass);

    /** The effect switch a whole state written by `client` (PresetWriteCurrent) carries, with
        `own` its own parameter: its own wish while it is alone on the pedal; shared, on while any
        sharing instance has it on, as a ParamChange would be arbitrated. Stored as the client's
        wish and as what the pedal now has. */
    bool effectForStateWrite(UsbDeviceClient* client, bool own) noexcept;

    /** The only way an instance sends a frame to its pedal; ParamChange of the bypass parameter is
        arbitrated among the sharing instances. */
    void handleClientSysexMessage(UsbDeviceClient* client, juce::uint8 command, juce::uint8 subCommand,
                                  const juce::uint8* data, int length);

    /** Every client measures the pedal loop (CalibrateNow). */
    void triggerLatencyCalibration();

    //==============================================================================
    int getNumClients() const noexcept { return entries.size(); }
    UsbDeviceClient* getClient(int index) const noexcept
    {
        return juce::isPositiveAndBelow(index, entries.size()) ? entries.getReference(index).client : nullptr;
    }
    UsbDeviceClient* getFirstClient() const noexcept { return getClient(0); }
    /** A copy of the list. Whoever tells the clients something that may make one of them leave
        walks the copy and skips those no longer listed (findEntry). */
    juce::Array<UsbDeviceClient*> getClients() const;
    const Entry* findEntry(const UsbDeviceClient* client) const noexcept;

    /** 1 while any instance uses the pedal as a mono channel. */
    int getSplitFlag() const noexcept { return splitFlag.load(); }
    bool isMono() const noexcept { return getSplitFlag() == 1; }

    bool getPedalBypass() const noexcept { return pedalBypass; }
    void setPedalBypass(bool on) noexcept { pedalBypass = on; }

    /** What the pedal holds for a parameter number as far as this controller has seen: the last
        value any instance sent it or it reported, -1 before either (message thread). A mono
        instance fills the other channel's levels of a whole state it writes from these: its own
        copy of them misses what the instance on that channel has sent since. */
    int getKnownPedalValue(int number) const noexcept
    {
        return juce::isPositiveAndBelow(number, (int)knownPedalValues.size()) ? knownPedalValues[(size_t)number] : -1;
    }
    /** Notes parameter changes on their way to the pedal or from it: pairs of number and value.
        A linked pair's number stands for both of its channels. */
    void notePedalValues(const juce::uint8* pairs, int length) noexcept;
    /** Notes the levels and links of a whole 25-byte preset record on its way to the pedal or
        from it. */
    void notePedalRecord(const juce::uint8* record, int length) noexcept;

    juce::uint8 getInMask() const noexcept { return inMask; }
    juce::uint8 getOutMask() const noexcept { return outMask; }
    UsbDeviceDriver& getDriver() noexcept { return driver; }

    //==============================================================================
    /** The device thread's view of the list for the duration of one callback. */
    class AudioReader
    {
    public:
        explicit AudioReader(UsbDeviceController& c) noexcept : controller(c)
        {
            controller.audioInside.fetch_add(1);
            routing = &controller.routings[(size_t)controller.activeRouting.load()];
        }
        ~AudioReader() { controller.audioInside.fetch_sub(1); }
        const Routing& get() const noexcept { return *routing; }

    private:
        UsbDeviceController& controller;
        const Routing* routing;
    };

    /** Returns once no device callback is inside the routing (message thread). */
    void waitForAudioCallback() const noexcept;

private:
    /** The masks and the split flag, derived from all entries (after every change of the list,
        so that no order of joins, leaves and role changes can leave them stale). */
    void deriveSharedState() noexcept;
    /** With more than one instance, the pedal's effect is made to follow the entries: on while
        any of them has it on. Sends only when that differs from what the pedal has. */
    void arbitrateBypass();
    bool anyEntryBypassOn() const noexcept;
    void publishRouting();
    Entry* findMutableEntry(const UsbDeviceClient* client) noexcept;

    UsbDeviceDriver& driver;
    // message thread only
    juce::Array<Entry> entries;
    // written: message thread (deriveSharedState); read: message thread, and the device thread
    // through the routing snapshot
    std::atomic<int> splitFlag{0};
    // message thread only, derived from entries
    juce::uint8 inMask = 0;
    juce::uint8 outMask = 0;
    bool pedalBypass = true;
    std::array<int, 128> knownPedalValues = makeUnknownValues();
    static std::array<int, 128> makeUnknownValues() noexcept
    {
        std::array<int, 128> values{};
        values.fill(-1);
        return values;
    }

    // Two snapshots of the list: the device thread reads the active one; the message thread
    // writes the other, makes it active and waits until no callback is inside before writing again.
    std::array<Routing, 2> routings;
    std::atomic<int> activeRouting{0};
    std::atomic<int> audioInside{0};

    JUCE_DECLARE_NON_COPYABLE(UsbDeviceController)
};
