/*
 * Tests BootloaderStream::checkFirmware, which gives a firmware's version or 0 for anything else.
 * Streams made by the virtual bootloader's own builder are damaged or joined with other frames,
 * parsed into MIDI messages and checked. What should pass is also played to a VirtualBootloader,
 * which has to end with a complete firmware.
 */
#include "Devices/BootloaderStream.h"
#include "Devices/FirmwareImage.h"
#include "Devices/FirmwareUpdateController.h"
#include "Platform/Virtual/VirtualBootloader.h"

#include <gtest/gtest.h>

namespace
{
juce::MidiBuffer parse(const juce::MemoryBlock& stream)
{
    juce::MidiBuffer buffer;
    EXPECT_TRUE(FirmwareUpdateController::loadBuffer(buffer, stream));
    return buffer;
}

juce::MemoryBlock data(int size)
{
    juce::MemoryBlock block((size_t)size);
    // The mask keeps each value below 0x80, as SysEx data must be: i = 18 gives 129, stored as 1.
    for (int i = 0; i < size; ++i)
        block[(size_t)i] = (char)((i * 7 + 3) & 0x7F);
    return block;
}

/** Whether the virtual pedal's bootloader takes the messages as one complete firmware. */
bool bootloaderTakes(const juce::MidiBuffer& messages)
{
    VirtualBootloader bootloader;
    auto outcome = VirtualBootloader::Outcome::none;
    for (const auto event : messages)
        outcome = bootloader.receive(event.getMessage());
    // Only the last message's outcome counts, so a stream without messages gives none.
    return outcome == VirtualBootloader::Outcome::complete;
}

TEST(BootloaderStream, CarriedImageIsAFirmwareOfItsHeadersVersion)
{
    EXPECT_EQ(BootloaderStream::checkFirmware(parse(FirmwareImage::getPayload())), FirmwareImage::getFirmwareVersion());
}

TEST(BootloaderStream, AgreesWithTheBootloaderOnIntactAndDamagedStreams)
{
    const int version = 0x020304;
    auto stream = [&](int size, int blockSize)
    { return VirtualBootloader::makeStream(version, data(size), blockSize); };
    auto damaged = [&](size_t index)
    {
        auto s = stream(1000, 100);
        // Adding 1 within seven bits turns 0x7F into 0, never into a status byte, so the framing
        // survives and only the content is wrong.
        s[index] = (char)(((juce::uint8)s[index] + 1) & 0x7F);
        return s;
    };
    auto joined = [](juce::MemoryBlock a, const juce::MemoryBlock& b)
    {
        a.append(b.getData(), b.getSize());
        return a;
    };
    const juce::uint8 parameterFrame[] = {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x05, 0x20, 0x00, 0x10, 0x40, 0xF7};
    const juce::MemoryBlock parameter(parameterFrame, sizeof(parameterFrame));

    struct Case
    {
        const char* name;
        juce::MemoryBlock stream;
        bool firmware;
    };
    // Offsets follow the layout of a 17-byte begin, then 10 bytes of block header. Byte 30 is thus
    // the first block's data byte 3, and byte 127, just after its 100 data bytes, is the checksum.
    // The byte before the closing F7 belongs to the end's total.
    const Case cases[] = {
        {"one block", stream(50, 100), true},
        {"many blocks", stream(1000, 100), true},
        {"a short last block", stream(1050, 100), true},
        {"no data at all", stream(0, 100), true},
        {"a data byte damaged", damaged(17 + 10 + 3), false},
        {"a block checksum damaged", damaged(17 + 10 + 100), false},
        {"the end's total damaged", damaged(stream(1000, 100).getSize() - 2), false},
        {"the block count damaged", damaged(17 - 4), false},
        {"a parameter frame", parameter, false},
        {"a parameter frame first", joined(parameter, stream(1000, 100)), false},
        {"a parameter frame after the end", joined(stream(1000, 100), parameter), false},
        {"version 0", VirtualBootloader::makeStream(0, data(100)), false},
    };
    for (const auto& c : cases)
    {
        const auto messages = parse(c.stream);
        EXPECT_EQ(BootloaderStream::checkFirmware(messages), c.firmware ? version : 0) << c.name;
        // Version 0 and trailing frames the bootloader would still take; everything the check
        // takes, the bootloader takes too.
        if (c.firmware)
        {
            EXPECT_TRUE(bootloaderTakes(messages)) << c.name;
        }
    }
}
} // namespace
