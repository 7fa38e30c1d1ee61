#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** How one virtual pedal is made: its identity, its device byte and channel nibble, the
    firmware version it reports, and its audio clock. */
struct VirtualPedalConfig
{
    juce::String identity{"KVO-0001"};
    /** The name of its audio device; empty means the identity (a different name models a pedal
        whose audio device the system names otherwise). */
    juce::String audioDeviceName;
    juce::uint8 deviceByte = 0x21;
    int channelNibble = 0;
    /** major << 16 | minor << 8 | patch; sent as six nibbles. */
    int firmwareVersion = (18 << 16) | (3 << 8) | 4;
    /** Clock error against the system clock, in parts per million (positive: faster). */
    double driftPpm = 0.0;
    /** Each device callback comes up to this much later than its clock says (uniform, seeded
        from the identity; the clock itself does not move). */
    double jitterMs = 0.0;
    /** Delay from the device outputs back to its inputs, in samples (at least one buffer). */
    int loopLatency = 64;
    /** After EnterFirmwareUpdate the pedal's endpoints vanish and its bootloader's port pair
        appears this much later; after a completed update the bootloader vanishes and the pedal
        is back this much later. Negative: the bootloader never appears (a fault to inject). */
    int bootloaderDelayMs = 300;
    /** The pedal unplugs itself this long after it is made (a fault a host test can inject from
        outside the process); negative: never. */
    int unplugAfterMs = -1;
    /** After that unplug the pedal is plugged back in this much later (a new generation, as a
        user's replug); negative: it stays away. */
    int replugAfterMs = -1;
    /** Every this many milliseconds someone plays the pedal: the footswitch and the level knobs
        move in turn, from the pedal's side (a long run's traffic); 0: never. */
    int playEveryMs = 0;
    /** The name of both bootloader ports. */
    juce::String bootloaderPortName{"KVO MIDI Bootloader"};

    juce::String getAudioDeviceName() const { return audioDeviceName.isNotEmpty() ? audioDeviceName : identity; }

    /** Parses the VELLICOR_VIRTUAL_PEDALS syntax (see README):
          ""/"0"/"off"/"no"/"false"  no virtual pedals (an empty list)
          "1"/"on"/"yes"/"true"      one pedal, KVO-0001
          "N"                        N pedals, KVO-0001 upwards (1..16)
          items separated by ","     each an identity or a count, then ":key=value" options:
                                     drift (ppm), jitter (ms), latency (samples), byte, channel,
                                     boot (bootloader delay in ms, -1: never appears),
                                     unplug (ms after it is made, the pedal unplugs itself),
                                     replug (ms after that unplug, it is plugged back in),
                                     play (ms between footswitch and knob moves from the pedal)
        e.g. "KVO-07A1:drift=100:jitter=0.5,KVO-00B0:latency=128". Returns nothing (and the
        reason in error) when the text does not parse. */
    static std::optional<std::vector<VirtualPedalConfig>> parseList(const juce::String& text, juce::String& error);
};
