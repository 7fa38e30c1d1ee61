/*
 * Checks a firmware stream as a small state machine and builds streams of the same format. A begin
 * resets the counters, then each block must carry the next number and a matching check byte, and
 * the end must agree with the block count and running sum. Failures inside an open stream go
 * through reject(), which closes it, so later blocks are ignored until another begin.
 */
#include "VirtualBootloader.h"

namespace
{
constexpr juce::uint8 header[] = {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x7F};
constexpr int headerSize = (int)sizeof(header);

enum Kind : juce::uint8
{
    beginKind = 1,
    blockKind = 2,
    endKind = 3
};

// Starts at the last, highest group: 05 02 gives 2 * 128 + 5 = 261. The caller must have checked
// that count bytes exist.
int readGroups(const juce::uint8* p, int count)
{
    int value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 7) | (p[i] & 0x7F);
    return value;
}

void appendGroups(juce::MemoryBlock& out, int value, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const auto byte = (juce::uint8)((value >> (7 * i)) & 0x7F);
        out.append(&byte, 1);
    }
}
} // namespace

VirtualBootloader::Outcome VirtualBootloader::reject()
{
    streamOpen = false;
    return Outcome::rejected;
}

VirtualBootloader::Outcome VirtualBootloader::receive(const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    // The size test comes first and keeps the comparison and the last-byte read in bounds; the 2
    // stands for the kind byte and F7.
    const bool framed = size >= headerSize + 2 && std::equal(header, header + headerSize, raw) && raw[size - 1] == 0xF7;
    if (!framed)
        return streamOpen ? reject() : Outcome::none;

    const auto kind = raw[headerSize];
    const auto* body = raw + headerSize + 1;
    const int bodySize = size - headerSize - 2;

    if (kind == beginKind)
    {
        if (bodySize != 9)
            return reject();
        version = 0;
        for (int i = 0; i < 6; ++i)
            version = (version << 4) | (body[i] & 0x0F);
        expectedBlocks = readGroups(body + 6, 3);
        nextBlock = 0;
        sum = 0;
        streamOpen = true;
        return Outcome::none;
    }

    if (!streamOpen)
        return Outcome::none;

    if (kind == blockKind)
    {
        // Four bytes are the least: block number and check byte, with no data. A repeated or
        // skipped block fails here.
        if (bodySize < 4 || readGroups(body, 3) != nextBlock)
            return reject();
        juce::uint32 blockSum = 0;
        for (int i = 3; i < bodySize - 1; ++i)
            blockSum += body[i];
        if ((blockSum & 0x7F) != body[bodySize - 1])
            return reject();
        // Wrapping at 32 bits does no harm, as only the low 21 bits are compared.
        sum += blockSum;
        ++nextBlock;
        return Outcome::none;
    }

    if (kind == endKind && bodySize == 3 && nextBlock == expectedBlocks && (int)(sum & 0x1FFFFF) == readGroups(body, 3))
    {
        streamOpen = false;
        // Set only here, so a later broken stream leaves the last complete version readable.
        completedVersion = version;
        return Outcome::complete;
    }
    return reject();
}

juce::MemoryBlock VirtualBootloader::makeStream(int streamVersion, const juce::MemoryBlock& data, int blockSize)
{
    // The lower limit of 1 also keeps the division below from dividing by zero.
    blockSize = juce::jlimit(1, 4096, blockSize);
    const int dataSize = (int)data.getSize();
    // Rounds up: 600 bytes in blocks of 256 give 855 / 256 = 3. Empty data gives no blocks, just a
    // begin and an end, which receive() accepts.
    const int blocks = (dataSize + blockSize - 1) / blockSize;
    const auto* bytes = static_cast<const juce::uint8*>(data.getData());

    juce::MemoryBlock out;
    const juce::uint8 f7 = 0xF7;
    out.append(header, sizeof(header));
    const juce::uint8 begin = beginKind;
    out.append(&begin, 1);
    for (int shift = 20; shift >= 0; shift -= 4)
    {
        const auto nibble = (juce::uint8)((streamVersion >> shift) & 0x0F);
        out.append(&nibble, 1);
    }
    appendGroups(out, blocks, 3);
    out.append(&f7, 1);

    juce::uint32 total = 0;
    for (int b = 0; b < blocks; ++b)
    {
        out.append(header, sizeof(header));
        const juce::uint8 block = blockKind;
        out.append(&block, 1);
        appendGroups(out, b, 3);
        juce::uint32 blockSum = 0;
        for (int i = b * blockSize; i < juce::jmin(dataSize, (b + 1) * blockSize); ++i)
        {
            // Cut before summing, so both sides add up the same values.
            const auto byte = (juce::uint8)(bytes[i] & 0x7F);
            blockSum += byte;
            out.append(&byte, 1);
        }
        total += blockSum;
        const auto check = (juce::uint8)(blockSum & 0x7F);
        out.append(&check, 1);
        out.append(&f7, 1);
    }

    out.append(header, sizeof(header));
    const juce::uint8 end = endKind;
    out.append(&end, 1);
    appendGroups(out, (int)(total & 0x1FFFFF), 3);
    out.append(&f7, 1);
    return out;
}
