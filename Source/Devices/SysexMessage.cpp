/*
 * Builds outgoing SysEx frames, converts the values they carry and parses received ones. Parsing
 * checks the whole form before it sets a field, so a rejected frame keeps its defaults and valid
 * stays false. The payload pointer and message refer into the received MidiMessage, which must
 * outlive the SysexMessage.
 */
#include "SysexMessage.h"

namespace SysexProtocol
{
juce::uint8 makeCommandByte(juce::uint8 command, int storedChannel) noexcept
{
    // Command 2 with stored channel 4 gives 0x25; with channel 15 the nibble wraps to 0, giving
    // 0x20.
    return (juce::uint8)(((command & 0x0F) << 4) | ((storedChannel + 1) & 0x0F));
}

juce::MidiMessage buildFrame(juce::uint8 deviceByte, juce::uint8 commandByte, juce::uint8 subCommand,
                             const void* payload, int length)
{
    length = juce::jmax(0, length);
    // Holds only the bytes between F0 and F7, because createSysExMessage adds those two itself.
    juce::HeapBlock<juce::uint8> data((size_t)(minimumDataSize + length));
    std::copy(std::begin(header), std::end(header), data.get());
    data[5] = deviceByte;
    data[6] = commandByte;
    data[7] = subCommand;
    if (payload != nullptr && length > 0)
        std::memcpy(data + minimumDataSize, payload, (size_t)length);
    return juce::MidiMessage::createSysExMessage(data.get(), minimumDataSize + length);
}

int decodeFirmwareVersion(const juce::uint8* p, int size) noexcept
{
    if (p == nullptr || size < versionNibbles)
        return 0;
    // Nibbles 0, 1, 0, 2, 0, 3 give 0x010203, version 1.2.3.
    const int major = ((p[0] << 4) | p[1]) & 0xFF;
    const int minor = ((p[2] << 4) | p[3]) & 0xFF;
    const int patch = ((p[4] << 4) | p[5]) & 0xFF;
    return (major << 16) | (minor << 8) | patch;
}

juce::String versionToString(int version)
{
    return juce::String((version >> 16) & 0xFF) + "." + juce::String((version >> 8) & 0xFF) + "." +
           juce::String(version & 0xFF);
}

std::array<juce::uint8, 2> encodeStreamLatency(int milliseconds) noexcept
{
    const int v = juce::jlimit(0, 16383, milliseconds);
    // 300 is 2 x 128 + 44, so it becomes 0x2C, 0x02.
    return {(juce::uint8)(v & 0x7F), (juce::uint8)((v >> 7) & 0x7F)};
}

int decodeStreamLatency(juce::uint8 low, juce::uint8 high) noexcept
{
    return (low & 0x7F) | ((high & 0x7F) << 7);
}
} // namespace SysexProtocol

SysexMessage::SysexMessage(const juce::MidiMessage& received) : message(received)
{
    using namespace SysexProtocol;
    const auto* raw = received.getRawData();
    const int size = received.getRawDataSize();

    // A frame: F0, at least eight data bytes, F7 as its last byte and nowhere before.
    if (raw == nullptr || size < minimumDataSize + 2 || raw[0] != 0xF0 || raw[size - 1] != 0xF7)
        return;
    // Rejects any status byte inside the frame, so every field read below is a 7-bit value.
    for (int i = 1; i < size - 1; ++i)
        if (raw[i] >= 0x80)
            return;
    const auto* data = raw + 1;
    if (!std::equal(std::begin(header), std::end(header), data))
        return;

    deviceByte = data[5];
    rawCommandByte = data[6];
    command = (juce::uint8)(rawCommandByte >> 4);
    channel = (juce::uint8)(rawCommandByte & 0x0F);
    subCommand = data[7];
    payload = data + minimumDataSize;
    // The shortest accepted frame, 10 bytes, gives 0 here, and payload then points at the F7.
    payloadSize = size - frameOverhead;
    valid = true;
}
