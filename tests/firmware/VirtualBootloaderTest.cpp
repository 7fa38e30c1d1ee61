/*
 * Feeds firmware streams to the virtual pedal's bootloader and checks which ones it completes. A
 * stream is first split by FirmwareUpdateController::loadBuffer, the same step the updater uses,
 * then passed on message by message while the outcomes are collected as letters. Damaged variants
 * are derived from one intact stream, and the bootloader has to recover from each of them. A last
 * test covers the boot option in the pedal list.
 */
#include "Devices/FirmwareImage.h"
#include "Devices/FirmwareUpdateController.h"
#include "Platform/Virtual/VirtualBootloader.h"
#include "Platform/Virtual/VirtualPedalConfig.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
std::vector<juce::MidiMessage> messagesOf(const juce::MemoryBlock& stream)
{
    juce::MidiBuffer buffer;
    // Not fatal: a refused stream leaves the buffer empty, so the caller gets no messages and its
    // own checks fail as well.
    EXPECT_TRUE(FirmwareUpdateController::loadBuffer(buffer, stream));
    std::vector<juce::MidiMessage> result;
    for (const auto event : buffer)
        result.push_back(event.getMessage());
    return result;
}

/** Feeds the messages; the outcomes other than none, as letters: C complete, R rejected. */
std::string feed(VirtualBootloader& bootloader, const std::vector<juce::MidiMessage>& messages)
{
    // "C" thus means one completion and no rejection at all, and an empty string means that
    // neither happened.
    std::string outcomes;
    for (const auto& m : messages)
    {
        const auto outcome = bootloader.receive(m);
        if (outcome == VirtualBootloader::Outcome::complete)
            outcomes += 'C';
        else if (outcome == VirtualBootloader::Outcome::rejected)
            outcomes += 'R';
    }
    return outcomes;
}

juce::MemoryBlock someData(int size)
{
    juce::MemoryBlock data((size_t)size);
    // Gives 11, 48, 85, 122, 31 and so on, always within 7 bits. The pattern repeats every 128
    // bytes, so the ten blocks of 100 bytes all differ and swapping two of them is a real change.
    for (int i = 0; i < size; ++i)
        data[(size_t)i] = (char)((i * 37 + 11) & 0x7F);
    return data;
}

TEST(VirtualBootloader, TakesTheCarriedImageWithItsVersion)
{
    // ties the image generator (tools/make-firmware-image.py) to the pedal's bootloader
    VirtualBootloader bootloader;
    EXPECT_EQ(feed(bootloader, messagesOf(FirmwareImage::getPayload())), "C");
    EXPECT_EQ(bootloader.getCompletedVersion(), FirmwareImage::getFirmwareVersion());
}

TEST(VirtualBootloader, DropsADamagedStreamAndTakesTheNextIntactOne)
{
    const auto good = messagesOf(VirtualBootloader::makeStream(0x010203, someData(1000), 100));
    // The damage below relies on these positions: 0 is the begin, 1 to 10 are the blocks and 11 is
    // the end.
    ASSERT_EQ(good.size(), 12u); // begin, 10 blocks, end

    const auto flipByte = [](const juce::MidiMessage& original, int index)
    {
        juce::MidiMessage m(original);
        auto* raw = const_cast<juce::uint8*>(m.getRawData());
        // Changes the copy, never the shared good stream. Flipping only the lowest bit keeps a
        // data byte below 0x80, so the message is still well-formed SysEx with wrong content.
        raw[index] ^= 0x01;
        return m;
    };
    // Each damaged stream is built by appending copies: JUCE 7.0.5's MidiMessage move assignment
    // (used by erase, swap and element assignment) leaks the storage it replaces.
    using Stream = std::vector<juce::MidiMessage>;
    const auto rebuilt = [&good](const std::function<void(Stream&, size_t)>& append)
    {
        Stream out;
        // One more than the intact stream, for the case that inserts a message.
        out.reserve(good.size() + 1);
        for (size_t i = 0; i < good.size(); ++i)
            append(out, i);
        return out;
    };
    struct Damage
    {
        const char* name;
        Stream stream;
    };
    const Damage damages[] = {
        {"a data byte changed",
         rebuilt([&](Stream& out, size_t i) { out.push_back(i == 3 ? flipByte(good[i], 20) : good[i]); })},
        {"a block missing", rebuilt(
                                [&](Stream& out, size_t i)
                                {
                                    if (i != 5)
                                        out.push_back(good[i]);
                                })},
        {"two blocks swapped",
         rebuilt([&](Stream& out, size_t i) { out.push_back(good[i == 2 ? 3 : (i == 3 ? 2 : i)]); })},
        {"the end's total wrong",
         rebuilt([&](Stream& out, size_t i) { out.push_back(i + 1 == good.size() ? flipByte(good[i], 7) : good[i]); })},
        {"a foreign message inside", rebuilt(
                                         [&](Stream& out, size_t i)
                                         {
                                             if (i == 4)
                                                 out.push_back(juce::MidiMessage::createSysExMessage("\x01\x02", 2));
                                             // Outside the if, so message 4 still follows the
                                             // inserted one and the stream has 13 messages with
                                             // none lost.
                                             out.push_back(good[i]);
                                         })},
    };
    for (const auto& damage : damages)
    {
        VirtualBootloader bootloader;
        const auto outcomes = feed(bootloader, damage.stream);
        EXPECT_EQ(outcomes.find('C'), std::string::npos) << damage.name;
        // Searched for rather than compared, since the number of rejections after the damage is
        // left open.
        EXPECT_NE(outcomes.find('R'), std::string::npos) << damage.name;
        // Uses the same bootloader on purpose: anything left over from the damaged stream would
        // spoil this intact one.
        EXPECT_EQ(feed(bootloader, good), "C") << damage.name;
        EXPECT_EQ(bootloader.getCompletedVersion(), 0x010203) << damage.name;
    }

    // a stream cut short completes nothing and is dropped by the next begin
    VirtualBootloader bootloader;
    // All but the end message. Nothing is rejected either, so the bootloader is still in the
    // middle of a stream when the next begin arrives.
    EXPECT_EQ(feed(bootloader, {good.begin(), good.end() - 1}), "");
    EXPECT_EQ(feed(bootloader, good), "C");
}

TEST(VirtualPedalConfig, BootOptionSetsTheBootloaderDelay)
{
    juce::String error;
    const auto pedals = VirtualPedalConfig::parseList("KVO-0001:boot=250,KVO-0002:boot=-1,KVO-0003", error);
    ASSERT_TRUE(pedals.has_value()) << error;
    EXPECT_EQ((*pedals)[0].bootloaderDelayMs, 250);
    // -1 is accepted as a value of its own, while -2 is refused below.
    EXPECT_EQ((*pedals)[1].bootloaderDelayMs, -1);
    EXPECT_EQ((*pedals)[2].bootloaderDelayMs, VirtualPedalConfig{}.bootloaderDelayMs);

    for (const char* bad : {"KVO-0001:boot=-2", "KVO-0001:boot=60001", "KVO-0001:boot=1.5", "KVO-0001:boot="})
        EXPECT_FALSE(VirtualPedalConfig::parseList(bad, error).has_value()) << bad;
}
} // namespace
