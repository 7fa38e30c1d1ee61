/*
 * Tests the ring that passes multi-channel float audio from one producer to one consumer: how much
 * fits, how positions wrap, what refused and odd requests leave behind, and whether two threads
 * can use it at once. The ring keeps one slot free, so a size of 16 holds 15 samples. Block
 * supplies the channel pointers that writeBuffer and readBuffer take; with true as the last
 * argument a call refuses a request it cannot meet in full.
 */
#include "Utilities/CircularAudioBuffer.h"
#include "support/AllocationTrap.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
struct Block
{
    // The entries of pointers refer into data, so the channel vectors must not be resized after
    // construction.
    Block(int channels, int samples) : data((size_t)channels, std::vector<float>((size_t)samples, 0.0f))
    {
        for (auto& ch : data)
            pointers.push_back(ch.data());
    }

    void ramp(float from)
    {
        // Channels lie 1000 apart, so a mix-up between them shows: ramp(1) puts 4 at sample 3 of
        // channel 0 and 1004 there in channel 1.
        for (size_t c = 0; c < data.size(); ++c)
            for (size_t i = 0; i < data[c].size(); ++i)
                data[c][i] = from + (float)i + 1000.0f * (float)c;
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};
} // namespace

TEST(CircularAudioBuffer, WritingExactlyTheFreeSpaceSucceedsAndOneMoreFailsWithoutChange)
{
    CircularAudioBuffer ring(2, 16);
    Block block(2, 16);
    block.ramp(1.0f);

    EXPECT_EQ(ring.getFreeSpace(), 15);
    EXPECT_TRUE(ring.writeBuffer(block.pointers.data(), 2, 10, 0, true));
    // 10 are stored and 5 are free, so 6 are refused whole; the count and the write position stay
    // at 10, and the 5 that fit are taken next.
    EXPECT_FALSE(ring.writeBuffer(block.pointers.data(), 2, 6, 0, true));
    EXPECT_EQ(ring.getNumReady(), 10);
    EXPECT_EQ(ring.getWritePosition(), 10);
    EXPECT_TRUE(ring.writeBuffer(block.pointers.data(), 2, 5, 0, true));
    EXPECT_EQ(ring.getFreeSpace(), 0);
}

TEST(CircularAudioBuffer, ReadThatWrapsPastTheEndKeepsSampleOrder)
{
    CircularAudioBuffer ring(2, 16);
    Block in(2, 12), out(2, 12);

    in.ramp(0.0f);
    ASSERT_TRUE(ring.writeBuffer(in.pointers.data(), 2, 12, 0, true));
    ASSERT_TRUE(ring.readBuffer(out.pointers.data(), 2, 12, 0, true));

    // Second pass starts at index 12 and wraps after four samples.
    in.ramp(100.0f);
    ASSERT_TRUE(ring.writeBuffer(in.pointers.data(), 2, 12, 0, true));
    ASSERT_TRUE(ring.readBuffer(out.pointers.data(), 2, 12, 0, true));

    EXPECT_EQ(out.data, in.data);
    // 12 + 12 = 24, less the size of 16, is 8: four samples came from indices 12 to 15 and eight
    // from 0 to 7.
    EXPECT_EQ(ring.getReadPosition(), 8);
    EXPECT_EQ(ring.getNumReady(), 0);
}

TEST(CircularAudioBuffer, ReadOfMoreThanReadyWithOnlyIfAvailableFailsAndLeavesSilence)
{
    CircularAudioBuffer ring(2, 16);
    Block in(2, 4), out(2, 8);
    in.ramp(1.0f);
    for (auto& ch : out.data)
        std::fill(ch.begin(), ch.end(), 7.0f);

    ASSERT_TRUE(ring.writeBuffer(in.pointers.data(), 2, 4, 0, true));
    // Six samples are asked for, to go from offset 2 of the destination, and four are ready. The
    // span 2 to 7 is cleared, while samples 0 and 1 before the offset keep their 7.
    EXPECT_FALSE(ring.readBuffer(out.pointers.data(), 2, 6, 2, true));

    for (auto& ch : out.data)
    {
        EXPECT_EQ(ch[0], 7.0f);
        EXPECT_EQ(ch[1], 7.0f);
        for (size_t i = 2; i < 8; ++i)
            EXPECT_EQ(ch[i], 0.0f);
    }
    EXPECT_EQ(ring.getNumReady(), 4) << "a failed read consumes nothing";
}

TEST(CircularAudioBuffer, FewerSourceChannelsClearTheRestAndMissingStorageChannelsReadAsSilence)
{
    CircularAudioBuffer ring(2, 16);
    Block stereo(2, 8), mono(1, 8), out(3, 8);

    stereo.ramp(5.0f);
    ASSERT_TRUE(ring.writeBuffer(stereo.pointers.data(), 2, 8, 0, true));
    ASSERT_TRUE(ring.readBuffer(out.pointers.data(), 2, 8, 0, true));

    // Same span again, now from a mono source: channel 1 must not keep the old samples.
    mono.ramp(1.0f);
    // Back to the start, so the mono write covers the indices that still hold the stereo samples.
    ring.reset();
    ASSERT_TRUE(ring.writeBuffer(mono.pointers.data(), 1, 8, 0, true));
    for (auto& ch : out.data)
        std::fill(ch.begin(), ch.end(), 9.0f);
    ASSERT_TRUE(ring.readBuffer(out.pointers.data(), 3, 8, 0, true));

    EXPECT_EQ(out.data[0], mono.data[0]);
    EXPECT_EQ(out.data[1], std::vector<float>(8, 0.0f));
    EXPECT_EQ(out.data[2], std::vector<float>(8, 0.0f)) << "no storage channel 2";
}

TEST(CircularAudioBuffer, DegenerateRequestsHaveDefinedResults)
{
    CircularAudioBuffer ring(2, 16);
    Block block(2, 40);
    block.ramp(0.0f);

    EXPECT_TRUE(ring.writeBuffer(block.pointers.data(), 2, 0, 0, true));
    EXPECT_FALSE(ring.writeBuffer(block.pointers.data(), 2, -3, 0, true));
    EXPECT_TRUE(ring.readBuffer(block.pointers.data(), 2, 0, 0, true));
    EXPECT_EQ(ring.getNumReady(), 0);

    // A write longer than the whole ring without onlyIfRoom keeps its newest samples.
    EXPECT_TRUE(ring.writeBuffer(block.pointers.data(), 2, 40, 0, false));
    Block out(2, 15);
    // A difference below 0 is wrapped by the ring. The 40 samples are 0 to 39, so the newest 15
    // are 25 to 39.
    ring.setReadPosition(ring.getWritePosition() - 15);
    ASSERT_TRUE(ring.readBuffer(out.pointers.data(), 2, 15, 0, true));
    EXPECT_EQ(out.data[0].back(), 39.0f);
    EXPECT_EQ(out.data[0].front(), 25.0f);
}

TEST(CircularAudioBuffer, SetReadPositionWrapsNegativeAndLargeIndices)
{
    CircularAudioBuffer ring(1, 32768);
    const int cases[][2] = {{-1, 32767}, {-32768, 0}, {32768, 0}, {40000, 40000 - 32768}, {5, 5}};
    for (const auto& c : cases)
    {
        ring.setReadPosition(c[0]);
        EXPECT_EQ(ring.getReadPosition(), c[1]) << "position " << c[0];
    }
}

// One producer and one consumer on their own threads: every sample arrives once and in order.
TEST(CircularAudioBuffer, ProducerAndConsumerThreadsPassEverySampleInOrder)
{
    CircularAudioBuffer ring(1, 1024);
    constexpr int total = 200000;
    // Neither 37 here nor 29 on the reading side divides 1024, so the wrap falls at changing
    // places within the chunks.
    constexpr int chunk = 37;
    std::atomic<bool> allocationFree{true};

    std::thread producer(
        [&]
        {
            std::vector<float> block(chunk);
            float* p[] = {block.data()};
            int next = 0;
            testing_support::ScopedAllocationTrap trap;
            while (next < total)
            {
                const auto n = std::min(chunk, total - next);
                for (int i = 0; i < n; ++i)
                    block[(size_t)i] = (float)(next + i);
                // next moves only after a successful write, so a refused chunk is filled again and
                // retried as a whole.
                if (ring.writeBuffer(p, 1, n, 0, true))
                    next += n;
                else
                    std::this_thread::yield();
            }
            allocationFree = allocationFree && trap.getAllocations() == 0;
        });

    std::vector<float> received;
    // Reserved in full, so that appending in the loop never reallocates.
    received.reserve(total);
    std::vector<float> block(29);
    float* p[] = {block.data()};
    while ((int)received.size() < total)
    {
        const auto n = std::min(29, total - (int)received.size());
        if (ring.readBuffer(p, 1, n, 0, true))
            received.insert(received.end(), block.begin(), block.begin() + n);
        else
            std::this_thread::yield();
    }
    // Joined before the checks, because allocationFree gets its result only when the producer has
    // finished.
    producer.join();

    // A float holds every whole number up to 16777216 exactly, so these 200000 values compare
    // without rounding.
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(received[(size_t)i], (float)i) << "at " << i;
    EXPECT_TRUE(allocationFree.load());
}
