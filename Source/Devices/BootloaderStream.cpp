#include "BootloaderStream.h"

namespace
{
constexpr juce::uint8 header[] = {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x7F};
constexpr int headerSize = (int)sizeof(header);
constexpr juce::uint8 beginKind = 1, blockKind = 2, endKind = 3;
constexpr int beginBodySize = 9; // six version nibbles, three groups of block count
constexpr int endBodySize = 3;

int readGroups(const juce::uint8* p, int count)
{
    int value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 7) | (p[i] & 0x7F);
    return value;
}

/** One message of the format: its kind and the bytes between the kind and the F7. */
struct Frame
{
    juce::uint8 kind = 0;
    const juce::uint8* body = nullptr;
    int bodySize = -1;
};

Frame readFrame(const juce::MidiMessageMetadata& event)
{
    const auto* raw = event.data;
    const int size = event.numBytes;
    if (raw == nullptr || size < headerSize + 2 || !std::equal(header, header + headerSize, raw) ||
        raw[size - 1] != 0xF7)
        return {};
    return {raw[headerSize], raw + headerSize + 1, size - headerSize - 2};
}
} // namespace

int BootloaderStream::checkFirmware(const juce::MidiBuffer& messages)
{
    int version = 0, expectedBlocks = 0, index = 0, count = messages.getNumEvents();
    juce::uint32 total = 0;

    for (const auto event : messages)
    {
        const auto frame = readFrame(event); // points into the buffer's own bytes
        const bool first = index == 0, last = index == count - 1;
        const int blockNumber = index - 1;
        ++index;

        if (first)
        {
            if (frame.kind != beginKind || frame.bodySize != beginBodySize)
                return 0;
            for (int i = 0; i < 6; ++i)
                version = (version << 4) | (frame.body[i] & 0x0F);
            expectedBlocks = readGroups(frame.body + 6, 3);
            // One begin, the blocks, one end: nothing more and nothing less.
            if (version == 0 || count != expectedBlocks + 2)
                return 0;
            continue;
        }

        if (last)
        {
            if (frame.kind != endKind || frame.bodySize != endBodySize ||
                (int)(total & 0x1FFFFF) != readGroups(frame.body, 3))
                return 0;
            continue;
        }

        // A block: its number, its data bytes (the bootloader takes none too) and the sum of its data bytes.
        if (frame.kind != blockKind || frame.bodySize < 4 || readGroups(frame.body, 3) != blockNumber)
            return 0;
        juce::uint32 blockSum = 0;
        for (int i = 3; i < frame.bodySize - 1; ++i)
            blockSum += frame.body[i];
        if ((blockSum & 0x7F) != frame.body[frame.bodySize - 1])
            return 0;
        total += blockSum;
    }
    return count >= 2 ? version : 0;
}
