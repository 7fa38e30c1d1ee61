/*
 * Checks that MIDI messages cross from another thread to the message thread complete and in order,
 * first through the queue alone and then through a MidiDevice connected to a virtual pedal. Each
 * test message carries its own sequence number and a fixed filler, so loss, reordering and damaged
 * bytes can be told apart on arrival.
 */
#include "DeviceTestSupport.h"
#include "Devices/MidiQueue.h"

#include <thread>

using namespace device_tests;
using testing_support::runMessageLoopUntil;

namespace
{
/** A 20-byte SysEx whose bytes 1..3 carry a sequence number; longer than JUCE's inline storage. */
juce::MidiMessage numbered(int n)
{
    // Eighteen data bytes plus the start and end bytes make the 20.
    std::vector<juce::uint8> data(18, 0x55);
    // SysEx data bytes hold seven bits, so the number is split in three, lowest part first: 19999
    // becomes 31, 28, 1, and numberOf() restores it as 31 + 28 * 128 + 16384.
    data[0] = (juce::uint8)(n & 0x7F);
    data[1] = (juce::uint8)((n >> 7) & 0x7F);
    data[2] = (juce::uint8)((n >> 14) & 0x7F);
    return juce::MidiMessage::createSysExMessage(data.data(), (int)data.size());
}

int numberOf(const juce::MidiMessage& m)
{
    const auto* d = m.getSysExData();
    return d[0] | (d[1] << 7) | (d[2] << 14);
}

bool isIntact(const juce::MidiMessage& m)
{
    if (!m.isSysEx() || m.getSysExDataSize() != 18 || m.getRawData()[m.getRawDataSize() - 1] != 0xF7)
        return false;
    // Starts after the three number bytes, which differ from message to message.
    for (int i = 3; i < 18; ++i)
        if (m.getSysExData()[i] != 0x55)
            return false;
    return true;
}

struct Recorder : MidiDevice::Listener
{
    std::vector<juce::MidiMessage> received;
    void incomingMidiMessage(MidiDevice*, const juce::MidiMessage& m) override { received.push_back(m); }
};
} // namespace

TEST(MidiQueue, ProducerThreadAndMessageThreadKeepOrderAndBytes)
{
    MidiQueue queue;
    constexpr int total = 20000;
    std::thread producer(
        [&queue]
        {
            // A full queue refuses the write, and 20000 messages exceed what it holds, so the
            // producer retries the same number until it fits.
            for (int n = 0; n < total; ++n)
                while (!queue.write(numbered(n)))
                    std::this_thread::yield();
        });

    int expected = 0, outOfOrder = 0;
    bool allIntact = true;
    juce::MidiMessage message;
    while (expected < total)
    {
        if (queue.read(message))
        {
            allIntact = allIntact && isIntact(message);
            // The expected number advances with each read, whatever the message holds, so a single
            // gap or duplicate also shows in the messages after it.
            outOfOrder += numberOf(message) != expected ? 1 : 0;
            ++expected;
        }
        else
        {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_TRUE(allIntact);
    EXPECT_FALSE(queue.read(message));
}

TEST(MidiQueue, HoldsAtMost4095AndDropsTheNext)
{
    MidiQueue queue;
    for (int n = 0; n < MidiQueue::capacity - 1; ++n)
        ASSERT_TRUE(queue.write(numbered(n))) << n;
    // The refused message must not displace a queued one; the reads below still find 0 to 4094 in
    // order.
    EXPECT_FALSE(queue.write(numbered(99999)));
    EXPECT_EQ(queue.getNumReady(), 4095);

    juce::MidiMessage message;
    for (int n = 0; n < MidiQueue::capacity - 1; ++n)
    {
        ASSERT_TRUE(queue.read(message));
        ASSERT_EQ(numberOf(message), n);
    }
    EXPECT_FALSE(queue.read(message));
}

TEST(MidiDevice, DeliversOnTheMessageThreadInArrivalOrderAndAfterClose)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    MidiDevice device(scoped.platform, {"KVO-0001 MIDI 1", pedal->getMidiInputIdentifier()},
                      {"KVO-0001 MIDI 1", pedal->getMidiOutputIdentifier()});
    Recorder recorder;
    device.addListener(&recorder);
    device.open();
    ASSERT_TRUE(device.isInputOpen());
    ASSERT_TRUE(device.isOutputOpen());

    // The message loop is not running yet, so the recorder gets nothing until the wait further
    // down.
    for (int n = 0; n < 50; ++n)
        pedal->sendRawToComputer(numbered(n));
    pedal->waitUntilIdle();
    // Everything is queued now; closing does not lose it.
    device.close();
    EXPECT_FALSE(device.isInputOpen());

    ASSERT_TRUE(runMessageLoopUntil([&] { return recorder.received.size() >= 50; }));
    for (int n = 0; n < 50; ++n)
    {
        EXPECT_EQ(numberOf(recorder.received[(size_t)n]), n);
        EXPECT_TRUE(isIntact(recorder.received[(size_t)n]));
    }

    // Closed: nothing more arrives.
    pedal->sendRawToComputer(numbered(77));
    pedal->waitUntilIdle();
    // Gives a late delivery time to show up before the count is checked.
    testing_support::runMessageLoopFor(150);
    EXPECT_EQ(recorder.received.size(), 50u);
    // The recorder is declared after the device and so destroyed first; it has to be detached
    // before that.
    device.removeListener(&recorder);
}

TEST(MidiDevice, SendingWithoutAnOpenOutputDoesNothing)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    // The output identifier matches no port, so open() succeeds for the input alone.
    MidiDevice device(scoped.platform, {"x", pedal->getMidiInputIdentifier()}, {"x", "no such port"});
    device.open();
    EXPECT_TRUE(device.isInputOpen());
    EXPECT_FALSE(device.isOutputOpen());
    device.sendMessageNow(numbered(1));
    pedal->waitUntilIdle();
    EXPECT_TRUE(pedal->getReceivedMessages().isEmpty());
}
