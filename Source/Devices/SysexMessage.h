#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The pedal's SysEx control protocol: frame layout, message kinds and value encodings.

    Frame: F0, 00 6D 3A 00 02, device byte D, (command << 4 | channel nibble), sub-command S,
    payload, F7. The driver builds and parses frames with these helpers.
*/
namespace SysexProtocol
{
constexpr juce::uint8 header[] = {0x00, 0x6D, 0x3A, 0x00, 0x02};
constexpr int headerSize = 5;
/** Data bytes (between F0 and F7) of a frame without payload. */
constexpr int minimumDataSize = 8;
/** Bytes of a complete frame besides its payload. */
constexpr int frameOverhead = 10;
constexpr int presetRecordSize = 25;
constexpr int versionNibbles = 6;

enum Command : juce::uint8
{
    presetCommand = 0,
    connectionCommand = 1,
    paramChangeCommand = 2,
    programChangeCommand = 3,
    indicatorCommand = 4,
    streamLatencyCommand = 5
};

/** Sub-commands of command 0 (the high nibble says which; PresetCurrent accepts any low nibble). */
enum PresetSub : juce::uint8
{
    PresetInitialQuery = 0x10,
    PresetWriteCurrent = 0x30,
    PresetReadCurrent = 0x40,
    PresetCurrent = 0x50,
    PresetReadStored = 0x60,
    PresetStored = 0x70
};

/** Sub-commands of command 1. */
enum ConnectionSub : juce::uint8
{
    ConnectAudio = 1,
    ConnectControl = 2,
    ConnectPedalboard = 3,
    Disconnected = 4,
    Disconnect = 5,
    EnterFirmwareUpdate = 6,
    Announce = 11,
    KeepAlive = 12,
    Calibrate = 13 // CalibrateStart (payload 1), CalibrateEnd (payload 0), CalibrateNow (from the pedal)
};

constexpr juce::uint8 ParamChange = 0;
constexpr juce::uint8 IndicatorState = 1;
constexpr juce::uint8 StreamLatencyReport = 0;
constexpr juce::uint8 bypassParameter = 110;
/** The parameter numbers of a linked pair of levels: a change of one sets both channels. */
constexpr int linkedInputLevels = 105, linkedOutputLevels = 112;
/** The parameter numbers of each channel's level and of the two link switches. */
constexpr int inputLevelLeft = 106, inputLevelRight = 107, inputLinkSwitch = 108;
constexpr int outputLevelLeft = 113, outputLevelRight = 114, outputLinkSwitch = 115;

/** Byte 7 of an outgoing frame: the command and the stored channel + 1. A stored channel whose
    successor does not fit in the nibble (15, or anything outside 0..14) wraps within the nibble,
    so the byte always keeps the command intact and stays a valid data byte for commands 0..7. */
juce::uint8 makeCommandByte(juce::uint8 command, int storedChannel) noexcept;

/** One complete frame. */
juce::MidiMessage buildFrame(juce::uint8 deviceByte, juce::uint8 commandByte, juce::uint8 subCommand,
                             const void* payload, int length);

/** The firmware version of a connect reply: six nibbles, major << 16 | minor << 8 | patch. A reply
    with fewer than six payload bytes gives 0 (unknown); nothing past the payload is read. */
int decodeFirmwareVersion(const juce::uint8* payload, int size) noexcept;

/** "major.minor.patch" of a packed version. */
juce::String versionToString(int version);

/** The stream latency report: the milliseconds in two 7-bit groups, low group first. Every value
    below 128 gives the same two bytes as a plain low-byte-first 16-bit integer ([v, 0]); larger
    values never produce a byte of 0x80 or more (which would end the SysEx frame). Values are
    clamped to 0..16383. */
std::array<juce::uint8, 2> encodeStreamLatency(int milliseconds) noexcept;
int decodeStreamLatency(juce::uint8 low, juce::uint8 high) noexcept;

/** X of incomingMidiMessageComplete: the sub-command, or its high nibble for command 0. */
inline juce::uint8 completionCode(juce::uint8 command, juce::uint8 subCommand) noexcept
{
    return command != 0 ? subCommand : (juce::uint8)(subCommand >> 4);
}
} // namespace SysexProtocol

/** One parsed incoming frame, handed to listeners for the duration of a dispatch. */
struct SysexMessage
{
    const juce::uint8* payload = nullptr; // first byte after the sub-command
    juce::uint8 deviceByte = 0;
    juce::uint8 rawCommandByte = 0;
    juce::uint8 command = 0;
    juce::uint8 channel = 0;
    juce::uint8 subCommand = 0;
    int payloadSize = 0;
    /** The frame's form is right (header, length, terminator); the device-byte rules are the
        driver's. */
    bool valid = false;
    bool isController = false;    // always false for SysEx
    bool isProgramChange = false; // always false for SysEx
    const juce::MidiMessage& message;

    explicit SysexMessage(const juce::MidiMessage& received);
};
