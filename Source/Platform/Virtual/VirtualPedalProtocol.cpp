/*
 * Decodes and builds the pedal's SysEx frames and applies incoming ones to a State. readFrame
 * checks the envelope and yields a Frame; handle passes it on by command, and the handlers change
 * the caller's State and collect replies built by makeFrame in a Response. Nothing here sends a
 * message, takes a lock or compares the device byte, so the caller does the addressing check first
 * and delivers the replies afterwards. A command or sub-command without a case gets no reply.
 */
#include "VirtualPedalProtocol.h"

#include <algorithm>

namespace VirtualPedalProtocol
{
// The size test comes first, so the reads of raw and the header comparison stay inside the
// message. The returned payload points into that message, which must therefore outlive the Frame.
std::optional<Frame> readFrame(const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    if (size < frameOverhead || raw[0] != 0xF0 || raw[size - 1] != 0xF7 ||
        !std::equal(std::begin(frameHeader), std::end(frameHeader), raw + 1))
        return std::nullopt;

    // With the five header bytes this is index 6, so the command byte is at 7, the sub-command at
    // 8 and the payload starts at 9. A command byte of 0x13 splits into command 1 and channel 3.
    constexpr int devicePosition = 1 + (int)sizeof(frameHeader);
    Frame frame;
    frame.device = raw[devicePosition];
    frame.command = (juce::uint8)(raw[devicePosition + 1] >> 4);
    frame.channel = (juce::uint8)(raw[devicePosition + 1] & 0x0F);
    frame.sub = raw[devicePosition + 2];
    frame.payload = raw + devicePosition + 3;
    frame.payloadSize = size - frameOverhead;
    return frame;
}

// createSysExMessage adds F0 and F7 itself, so data starts at the header. Payload bytes are copied
// unchanged, and callers must keep them below 0x80 as SysEx data requires.
juce::MidiMessage makeFrame(const VirtualPedalConfig& config, juce::uint8 command, juce::uint8 sub,
                            const juce::uint8* payload, int payloadSize)
{
    juce::MemoryBlock data;
    data.append(frameHeader, sizeof(frameHeader));
    // The mask keeps the channel out of the command's bits: command 1 with channel 2 gives 0x12.
    const juce::uint8 tail[] = {config.deviceByte, (juce::uint8)((command << 4) | (config.channelNibble & 0x0F)), sub};
    data.append(tail, sizeof(tail));
    if (payload != nullptr && payloadSize > 0)
        data.append(payload, (size_t)payloadSize);
    return juce::MidiMessage::createSysExMessage(data.getData(), (int)data.getSize());
}

namespace
{
// Sub-commands and modes are numbered differently (connectAudio is 1, Mode::audio is 2), so the
// value is mapped and not cast. The default serves connectPedalboard, the one other value
// handleConnection passes.
int modeFor(juce::uint8 connectSub)
{
    switch (connectSub)
    {
        case ConnectionSub::connectAudio:
            return Mode::audio;
        case ConnectionSub::connectControl:
            return Mode::control;
        default:
            return Mode::pedalboard;
    }
}

void handlePreset(const Frame& frame, State& state, const VirtualPedalConfig& config, Response& response)
{
    switch (frame.sub)
    {
        case PresetSub::writeCurrent:
            // The flags sit at offset 24, so anything shorter than the full 25 bytes is dropped
            // before any field changes.
            if (frame.payloadSize < Record::size)
                return;
            // The computer's state becomes the pedal's.
            state.adcL = frame.payload[Record::inputLeft] & 0x7F;
            state.adcR = frame.payload[Record::inputRight] & 0x7F;
            state.adcLink = frame.payload[Record::inputLink] & 1;
            state.dacL = frame.payload[Record::outputLeft] & 0x7F;
            state.dacR = frame.payload[Record::outputRight] & 0x7F;
            state.dacLink = frame.payload[Record::outputLink] & 1;
            // The flags byte replaces both booleans, so a write can also clear modified: 2 means
            // effect on and unmodified.
            state.modified = (frame.payload[Record::flags] & Record::modifiedFlag) != 0;
            state.effectOn = (frame.payload[Record::flags] & Record::effectOnFlag) != 0;
            return;
        case PresetSub::readCurrent:
        {
            // Built afresh from the live state, whereas readStored sends storedPreset, which
            // writeCurrent leaves alone.
            const auto record = currentRecord(state, config);
            response.replies.add(makeFrame(config, Command::preset, PresetSub::current, record.data(), Record::size));
            return;
        }
        case PresetSub::readStored:
            response.replies.add(
                makeFrame(config, Command::preset, PresetSub::stored, state.storedPreset.data(), Record::size));
            return;
        default:
            return;
    }
}

void handleConnection(const Frame& frame, State& state, const VirtualPedalConfig& config, Response& response)
{
    switch (frame.sub)
    {
        case ConnectionSub::connectAudio:
        case ConnectionSub::connectControl:
        case ConnectionSub::connectPedalboard:
        {
            state.mode = modeFor(frame.sub);
            juce::uint8 nibbles[versionNibbles];
            // Most significant nibble first: version 0x120304 (18.3.4) becomes 1, 2, 0, 3, 0, 4.
            // It is read from the state and not from config, so a version changed there shows in
            // the next connect reply.
            for (int i = 0; i < versionNibbles; ++i)
                nibbles[i] = (juce::uint8)((state.firmwareVersion >> (4 * (versionNibbles - 1 - i))) & 15);
            // Each connect request gets two replies in this order: the announcement, then an echo
            // of the sub-command with the version.
            response.replies.add(makeFrame(config, Command::connection, ConnectionSub::announce));
            response.replies.add(makeFrame(config, Command::connection, frame.sub, nibbles, versionNibbles));
            return;
        }
        case ConnectionSub::disconnect:
            state.mode = Mode::none;
            return;
        case ConnectionSub::enterFirmwareUpdate:
            ++state.firmwareUpdateRequests;
            // Only a request to the caller; inBootloader is not changed here.
            response.enterBootloader = true;
            return;
        case ConnectionSub::keepAlive:
            ++state.keepAlives;
            return;
        case ConnectionSub::calibrate:
            if (frame.payloadSize < 1)
                return;
            // A start is counted and answered with an empty calibrate frame; an end is only
            // counted.
            if (frame.payload[0] == ConnectionSub::calibrateStart)
            {
                ++state.calibrationStarts;
                response.replies.add(makeFrame(config, Command::connection, ConnectionSub::calibrate));
            }
            else if (frame.payload[0] == ConnectionSub::calibrateEnd)
                ++state.calibrationEnds;
            return;
        default:
            return;
    }
}
} // namespace

// The caller must have matched the frame to this pedal already, for example with isForPedal.
// framesHandled goes up before the command is looked at, so it includes frames that have no
// effect.
Response handle(const Frame& frame, State& state, const VirtualPedalConfig& config)
{
    Response response;
    ++state.framesHandled;
    switch (frame.command)
    {
        case Command::preset:
            handlePreset(frame, state, config, response);
            break;
        case Command::connection:
            handleConnection(frame, state, config, response);
            break;
        case Command::parameters:
            // Testing i + 1 drops an odd last byte: five bytes apply two pairs. An unknown number
            // does not stop the pairs after it, since the result is not used.
            for (int i = 0; i + 1 < frame.payloadSize; i += 2)
                applyParameter(state, frame.payload[i], frame.payload[i + 1]);
            break;
        case Command::streamLatency:
            // The low group comes first: bytes 0x10 and 0x02 give 16 + 2 * 128 = 272 ms, and the
            // largest value is 16383.
            if (frame.payloadSize >= streamLatencyBytes)
                state.streamLatencyMs = (frame.payload[0] & 0x7F) | ((frame.payload[1] & 0x7F) << 7);
            break;
        default:
            break;
    }
    return response;
}

bool applyParameter(State& state, int number, int value)
{
    // Keeps levels within 0 to 127, which currentRecord relies on when it writes them as single
    // bytes without a mask.
    value &= 0x7F;
    switch (number)
    {
        case Parameter::inputLevelsLinked:
            // Sets both sides at once but leaves adcLink as it is; only inputLink changes that.
            state.adcL = state.adcR = value;
            break;
        case Parameter::inputLevelLeft:
            state.adcL = value;
            break;
        case Parameter::inputLevelRight:
            state.adcR = value;
            break;
        case Parameter::inputLink:
            state.adcLink = value != 0 ? 1 : 0;
            break;
        case Parameter::footswitch:
            state.effectOn = value != 0;
            break;
        case Parameter::outputLevelsLinked:
            state.dacL = state.dacR = value;
            break;
        case Parameter::outputLevelLeft:
            state.dacL = value;
            break;
        case Parameter::outputLevelRight:
            state.dacR = value;
            break;
        case Parameter::outputLink:
            state.dacLink = value != 0 ? 1 : 0;
            break;
        default:
            return false;
    }
    // Switching the effect is not an edit of the preset. Any other known control marks it
    // modified, even when the value stays the same.
    if (number != Parameter::footswitch)
        state.modified = true;
    return true;
}

PresetRecord currentRecord(const State& state, const VirtualPedalConfig& config)
{
    // Zeroed first, so a name shorter than 16 characters is padded with zeros and offsets 0 and
    // 17, which are not written below, stay 0.
    PresetRecord record{};
    const auto name = config.identity.toRawUTF8();
    // KVO-0001 fills bytes 1 to 8; a longer identity is cut after 16 bytes.
    for (int i = 0; i < Record::nameLength && name[i] != 0; ++i)
        record[(size_t)(Record::nameOffset + i)] = (juce::uint8)(name[i] & 0x7F);
    record[Record::inputLeft] = (juce::uint8)state.adcL;
    record[Record::inputRight] = (juce::uint8)state.adcR;
    record[Record::inputLink] = (juce::uint8)state.adcLink;
    record[Record::outputLeft] = (juce::uint8)state.dacL;
    record[Record::outputRight] = (juce::uint8)state.dacR;
    record[Record::outputLink] = (juce::uint8)state.dacLink;
    record[Record::flags] =
        (juce::uint8)((state.modified ? Record::modifiedFlag : 0) | (state.effectOn ? Record::effectOnFlag : 0));
    return record;
}
} // namespace VirtualPedalProtocol
