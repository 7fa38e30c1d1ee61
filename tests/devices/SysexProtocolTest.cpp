/*
 * Pins down the byte layout of the pedal's SysEx messages in both directions: building frames,
 * parsing them, and packing versions, channels and latencies into data bytes. The expected bytes
 * are mostly written out by hand, so a change to the format fails here even if builder and parser
 * change together. One rule runs through the tests: whatever travels between F0 and F7 must stay
 * below 0x80, and values too large for one byte are split or limited to fit.
 */
#include "DeviceTestSupport.h"
#include "Devices/SysexMessage.h"

using namespace device_tests;
using namespace SysexProtocol;

TEST(SysexProtocol, BuildsAFrameWithDeviceByteCommandChannelAndPayload)
{
    const juce::uint8 payload[] = {106, 80};
    const auto frame = buildFrame(0x21, makeCommandByte(paramChangeCommand, 0), ParamChange, payload, 2);
    // After the manufacturer and model bytes come two equal bytes with different meanings. The
    // first 0x21 is the device byte passed in; the second is the command byte, with command 2 in
    // the high nibble and channel 0 stored as 1 in the low one.
    const std::vector<juce::uint8> expected{0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x21, 0x00, 106, 80, 0xF7};
    ASSERT_EQ(frame.getRawDataSize(), (int)expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.getRawData()));

    const auto empty = buildFrame(0, makeCommandByte(connectionCommand, 0), ConnectAudio, nullptr, 0);
    EXPECT_EQ(empty.getRawDataSize(), frameOverhead);
}

TEST(SysexProtocol, ParsesTheFieldsOfAFrame)
{
    const auto frame = pedalFrame(0x21, 2, 5, 0, {110, 64, 106});
    const SysexMessage message(frame);
    ASSERT_TRUE(message.valid);
    EXPECT_EQ(message.deviceByte, 0x21);
    // 0x25 splits into command 2 and channel 5. The parser reports the low nibble as it stands and
    // does not subtract the one that makeCommandByte adds.
    EXPECT_EQ(message.rawCommandByte, 0x25);
    EXPECT_EQ(message.command, 2);
    EXPECT_EQ(message.channel, 5);
    EXPECT_EQ(message.subCommand, 0);
    EXPECT_EQ(message.payloadSize, 3);
    EXPECT_EQ(message.payload[0], 110);
    EXPECT_FALSE(message.isController);
    EXPECT_FALSE(message.isProgramChange);
    // The parsed object refers to the caller's message and does not copy it, so the frame has to
    // outlive it.
    EXPECT_EQ(&message.message, &frame);

    // Exactly eight data bytes: valid, no payload.
    const SysexMessage bare(pedalFrame(0x21, 1, 0, 4));
    // The frame here was a temporary and is already gone, so only the validity and the size are
    // read.
    EXPECT_TRUE(bare.valid);
    EXPECT_EQ(bare.payloadSize, 0);
}

TEST(SysexProtocol, RejectsMalformedFrames)
{
    // The first case is one data byte short of the minimum of eight. The next four are long
    // enough, so each must be refused for the reason in its name.
    const std::vector<std::pair<const char*, std::vector<juce::uint8>>> cases{
        {"seven data bytes", {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x10, 0xF7}},
        {"wrong manufacturer", {0xF0, 0x00, 0x6D, 0x3B, 0x00, 0x02, 0x21, 0x10, 0x01, 0xF7}},
        {"wrong model bytes", {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x03, 0x21, 0x10, 0x01, 0xF7}},
        {"no terminator", {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x10, 0x01, 0x05}},
        {"status byte inside", {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x90, 0x01, 0xF7}},
        {"not SysEx", {0x90, 0x40, 0x7F}},
        {"lone F0 F7", {0xF0, 0xF7}},
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        const auto message = rawMessage(bytes);
        EXPECT_FALSE(SysexMessage(message).valid);
    }
}

TEST(SysexProtocol, DecodesTheFirmwareVersionFromSixNibbles)
{
    const juce::uint8 nibbles[] = {1, 2, 0, 3, 0, 4};
    const int version = decodeFirmwareVersion(nibbles, 6);
    // Two nibbles make one part of the version, high nibble first: 1 and 2 give 0x12, which is 18,
    // then 0 and 3 give 3, and 0 and 4 give 4.
    EXPECT_EQ(version, (18 << 16) | (3 << 8) | 4);
    EXPECT_EQ(versionToString(version), "18.3.4");

    // A short reply gives "unknown" and reads nothing past its payload (ASan would see it).
    for (int size = 0; size < 6; ++size)
    {
        std::vector<juce::uint8> exact(nibbles, nibbles + size);
        EXPECT_EQ(decodeFirmwareVersion(exact.data(), size), 0) << size;
    }
}

TEST(SysexProtocol, CommandByteKeepsTheCommandForEveryStoredChannel)
{
    struct Case
    {
        int channel;
        juce::uint8 expected;
    };
    // The low nibble is the channel plus one, cut to four bits so that it cannot spill into the
    // command: 14 gives F, 15 and -1 give 0, and 200 gives 201, or 0xC9, of which 9 remains.
    const Case cases[] = {{0, 0x21}, {1, 0x22}, {14, 0x2F}, {15, 0x20}, {-1, 0x20}, {200, 0x29}};
    for (const auto& c : cases)
    {
        const auto byte = makeCommandByte(paramChangeCommand, c.channel);
        EXPECT_EQ(byte, c.expected) << c.channel;
        EXPECT_EQ(byte >> 4, paramChangeCommand) << c.channel;
        EXPECT_LT(byte, 0x80) << c.channel;
    }
}

TEST(SysexProtocol, StreamLatencyReportKeepsSmallValuesAndNeverSetsBitSeven)
{
    // Below 128 the bytes are those of a plain low-byte-first 16-bit integer.
    for (int v = 0; v < 128; ++v)
    {
        const auto bytes = encodeStreamLatency(v);
        EXPECT_EQ(bytes[0], v);
        EXPECT_EQ(bytes[1], 0);
    }
    // Two bytes below 0x80 hold 14 bits, so 16383, which is 127 * 128 + 127, is the largest value
    // that survives the round trip.
    for (int v : {128, 129, 200, 255, 256, 1000, 16383})
    {
        const auto bytes = encodeStreamLatency(v);
        EXPECT_LT(bytes[0], 0x80) << v;
        EXPECT_LT(bytes[1], 0x80) << v;
        EXPECT_EQ(decodeStreamLatency(bytes[0], bytes[1]), v);
    }
    // Values outside the range are held at its ends and do not wrap: -5 becomes 0 and 70000
    // becomes 16383.
    EXPECT_EQ(decodeStreamLatency(encodeStreamLatency(-5)[0], encodeStreamLatency(-5)[1]), 0);
    EXPECT_EQ(decodeStreamLatency(encodeStreamLatency(70000)[0], encodeStreamLatency(70000)[1]), 16383);
}

TEST(SysexProtocol, CompletionCodeIsTheHighNibbleForPresetMessages)
{
    // For a preset message the low nibble is not part of the code, so the 3 added here leaves the
    // result at 5.
    EXPECT_EQ(completionCode(0, PresetCurrent | 3), 5);
    EXPECT_EQ(completionCode(0, PresetStored), 7);
    EXPECT_EQ(completionCode(1, Calibrate), 13);
    EXPECT_EQ(completionCode(2, 0), 0);
}
