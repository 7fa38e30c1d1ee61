/*
 * Checks how loadBuffer splits a raw byte stream into SysEx messages and puts them in a
 * juce::MidiBuffer. The tests load a block of bytes, then read the buffer back as plain bytes to
 * compare. Together they hold one contract, all or nothing: a stream is accepted and its messages
 * are appended in order, or it is refused and the buffer keeps exactly what it had.
 */
#include "Devices/FirmwareImage.h"
#include "Devices/FirmwareUpdateController.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

juce::MemoryBlock block(const Bytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

std::vector<Bytes> messagesOf(const juce::MidiBuffer& buffer)
{
    std::vector<Bytes> result;
    for (const auto event : buffer)
    {
        // A MidiBuffer sorts its events by sample position and keeps insertion order among equal
        // ones, so position 0 throughout is what preserves the stream order.
        EXPECT_EQ(event.samplePosition, 0);
        result.emplace_back(event.data, event.data + event.numBytes);
    }
    return result;
}

struct StreamCase
{
    const char* name;
    Bytes data;
    bool valid;
    // Empty for a refused stream, so a partial load fails the comparison even when the return
    // value is right.
    std::vector<Bytes> messages;
};

TEST(LoadBuffer, AcceptsOnlyCompleteSysExMessagesEndToEnd)
{
    const StreamCase cases[] = {
        {"two messages in file order",
         {0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0xF7},
         true,
         {{0xF0, 0x01, 0x02, 0xF7}, {0xF0, 0x03, 0xF7}}},
        {"empty message", {0xF0, 0xF7}, true, {{0xF0, 0xF7}}},
        {"an unfinished message restarts at the next F0", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, true, {{0xF0, 0x02, 0xF7}}},
        {"stray byte after the last F7", {0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0xF7, 0x00}, false, {}},
        {"data before the first F0", {0x00, 0xF0, 0x01, 0xF7}, false, {}},
        {"byte between two messages", {0xF0, 0x01, 0xF7, 0x05, 0xF0, 0x02, 0xF7}, false, {}},
        {"no F7 at the end", {0xF0, 0x01, 0x02}, false, {}},
        {"ends right after F0", {0xF0, 0x01, 0xF7, 0xF0}, false, {}},
        {"status byte inside a message", {0xF0, 0x80, 0xF7}, false, {}},
        {"real-time byte inside a message", {0xF0, 0x01, 0xF8, 0xF7}, false, {}},
        {"lone F7", {0xF7}, false, {}},
        {"empty data", {}, false, {}},
    };

    for (const auto& c : cases)
    {
        juce::MidiBuffer buffer;
        EXPECT_EQ(FirmwareUpdateController::loadBuffer(buffer, block(c.data)), c.valid) << c.name;
        // Also compared after a refusal: "ends right after F0" starts with the complete message F0
        // 01 F7, and even that one must not show up.
        EXPECT_EQ(messagesOf(buffer), c.messages) << c.name;
    }
}

TEST(LoadBuffer, RefusedDataLeavesTheBufferAsItWas)
{
    juce::MidiBuffer buffer;
    ASSERT_TRUE(FirmwareUpdateController::loadBuffer(buffer, block({0xF0, 0x11, 0xF7})));

    // the first message of the refused stream is complete, but nothing of it may arrive
    EXPECT_FALSE(FirmwareUpdateController::loadBuffer(buffer, block({0xF0, 0x22, 0xF7, 0x00})));
    EXPECT_EQ(messagesOf(buffer), (std::vector<Bytes>{{0xF0, 0x11, 0xF7}}));

    // a valid stream is appended after what was there
    EXPECT_TRUE(FirmwareUpdateController::loadBuffer(buffer, block({0xF0, 0x33, 0xF7})));
    EXPECT_EQ(messagesOf(buffer), (std::vector<Bytes>{{0xF0, 0x11, 0xF7}, {0xF0, 0x33, 0xF7}}));
}

TEST(LoadBuffer, MessageTooLongForAMidiBufferIsRefusedNotCut)
{
    // juce::MidiBuffer holds an event of at most 65529 bytes; a longer one would be dropped or
    // would corrupt the buffer, and a firmware with a lost message must never be sent.
    for (const size_t length : {(size_t)65529, (size_t)65530, (size_t)70000})
    {
        // The length includes F0 and F7, so 65529 means 65527 data bytes. 0x55 is below 0x80 and
        // thus valid inside a message, which leaves the length as the only possible reason to
        // refuse.
        Bytes data(length, 0x55);
        data.front() = 0xF0;
        data.back() = 0xF7;
        juce::MidiBuffer buffer;
        const bool fits = length <= 65529;
        EXPECT_EQ(FirmwareUpdateController::loadBuffer(buffer, block(data)), fits) << length;
        if (fits)
        {
            const auto messages = messagesOf(buffer);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], data);
        }
        else
        {
            EXPECT_EQ(buffer.getNumEvents(), 0);
        }
    }
}

TEST(LoadBuffer, CarriedPayloadIsAValidStream)
{
    const auto payload = FirmwareImage::getPayload();
    juce::MidiBuffer buffer;
    ASSERT_TRUE(FirmwareUpdateController::loadBuffer(buffer, payload));

    // every byte of the payload is in a message, in order
    juce::MemoryBlock joined;
    for (const auto event : buffer)
        joined.append(event.data, (size_t)event.numBytes);
    // Acceptance alone would not prove this: F0 01 F0 02 F7 is accepted too, yet its first two
    // bytes are dropped.
    EXPECT_EQ(joined, payload);
    EXPECT_GT(buffer.getNumEvents(), 2);
}
} // namespace
