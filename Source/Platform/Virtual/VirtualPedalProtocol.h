#pragma once

#include "VirtualPedalConfig.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

/** The pedal's side of the SysEx protocol, as its firmware sees it: how it reads a frame from the
    computer, what a frame does to its state and what it answers. Pure functions over the state,
    no threads and no endpoints (VirtualPedal supplies both).

    A frame: F0 00 6D 3A 00 02 D (Cmd << 4 | N) S payload F7, with D the pedal's device byte (0
    from a computer that does not know it yet), Cmd the command, N the channel nibble, S the
    sub-command. */
namespace VirtualPedalProtocol
{
constexpr juce::uint8 frameHeader[] = {0x00, 0x6D, 0x3A, 0x00, 0x02};
/** F0, the header, device byte, command byte, sub-command and F7. */
constexpr int frameOverhead = 10;
/** The device byte of a frame addressed to whichever pedal reads it. */
constexpr juce::uint8 anyDevice = 0;

namespace Command
{
constexpr juce::uint8 preset = 0, connection = 1, parameters = 2, programChange = 3, indicator = 4, streamLatency = 5;
}

namespace PresetSub
{
constexpr juce::uint8 writeCurrent = 0x30, readCurrent = 0x40, current = 0x50, readStored = 0x60, stored = 0x70;
}

namespace ConnectionSub
{
constexpr juce::uint8 connectAudio = 1, connectControl = 2, connectPedalboard = 3, disconnected = 4, disconnect = 5,
                      enterFirmwareUpdate = 6, announce = 11, keepAlive = 12, calibrate = 13;
/** The calibrate frame's payload byte from the computer. */
constexpr juce::uint8 calibrateStart = 1, calibrateEnd = 0;
} // namespace ConnectionSub

namespace ParameterSub
{
constexpr juce::uint8 change = 0;
}
namespace IndicatorSub
{
constexpr juce::uint8 state = 1;
}

/** The controls a parameter change can move (number, value pairs). */
namespace Parameter
{
constexpr int inputLevelsLinked = 105, inputLevelLeft = 106, inputLevelRight = 107, inputLink = 108, footswitch = 110,
              outputLevelsLinked = 112, outputLevelLeft = 113, outputLevelRight = 114, outputLink = 115;
/** The footswitch's reported values. */
constexpr juce::uint8 effectOnValue = 64, effectOffValue = 0;
} // namespace Parameter

/** The 25-byte preset record: a name, then the levels, links and flags. */
namespace Record
{
constexpr int size = 25, nameOffset = 1, nameLength = 16, inputLeft = 18, inputRight = 19, inputLink = 20,
              outputLeft = 21, outputRight = 22, outputLink = 23, flags = 24;
constexpr juce::uint8 modifiedFlag = 1, effectOnFlag = 2;
} // namespace Record

/** What the pedal answered last: the mode it runs in. */
namespace Mode
{
constexpr int none = 0, control = 1, audio = 2, pedalboard = 3;
}

/** The firmware version goes out as six 4-bit nibbles, most significant first. */
constexpr int versionNibbles = 6;
/** The stream latency report: milliseconds in two 7-bit groups, low first. */
constexpr int streamLatencyBytes = 2;

using PresetRecord = std::array<juce::uint8, Record::size>;

/** What the pedal holds. */
struct State
{
    int mode = Mode::none; // the last connect request it answered; none after Disconnect
    int adcL = 63, adcR = 63, adcLink = 0, dacL = 63, dacR = 63, dacLink = 0;
    bool effectOn = true;
    bool modified = false;
    PresetRecord storedPreset{};
    int streamLatencyMs = -1;
    int calibrationStarts = 0, calibrationEnds = 0, keepAlives = 0, firmwareUpdateRequests = 0;
    int framesHandled = 0, framesIgnored = 0;
    /** The version it reports in connect replies; a completed update changes it. */
    int firmwareVersion = 0;
    /** Between EnterFirmwareUpdate (or enterBootloader) and the restart after an update. */
    bool inBootloader = false;
    int bootloaderMessages = 0, firmwareUpdatesCompleted = 0, firmwareStreamsRejected = 0;
    /** Audio callbacks (per channel) so far, and their number when EnterFirmwareUpdate came. */
    juce::int64 audioCalls = 0, audioCallsAtFirmwareRequest = -1;
};

/** A frame as read from the wire; payload points into the message it was read from. */
struct Frame
{
    juce::uint8 device = 0, command = 0, channel = 0, sub = 0;
    const juce::uint8* payload = nullptr;
    int payloadSize = 0;
};

/** Reads a frame, or nothing when the message is not one (wrong header, too short, not SysEx). */
std::optional<Frame> readFrame(const juce::MidiMessage& message);

/** Builds a frame from this pedal. */
juce::MidiMessage makeFrame(const VirtualPedalConfig& config, juce::uint8 command, juce::uint8 sub,
                            const juce::uint8* payload = nullptr, int payloadSize = 0);

/** What handling one frame asks of the pedal beyond its state. */
struct Response
{
    juce::Array<juce::MidiMessage> replies;
    /** EnterFirmwareUpdate: the pedal restarts into its bootloader. */
    bool enterBootloader = false;
};

/** Handles a frame addressed to this pedal (see isForPedal) and changes the state. */
Response handle(const Frame& frame, State& state, const VirtualPedalConfig& config);

/** Frames for another pedal are not ours; anyDevice is what a computer sends before it knows us. */
inline bool isForPedal(const Frame& frame, const VirtualPedalConfig& config) noexcept
{
    return frame.device == anyDevice || frame.device == config.deviceByte;
}

/** Moves one control; false (and no change) for a number the pedal does not have. */
bool applyParameter(State& state, int number, int value);

/** The current state as a preset record named by the pedal's identity. */
PresetRecord currentRecord(const State& state, const VirtualPedalConfig& config);
} // namespace VirtualPedalProtocol
