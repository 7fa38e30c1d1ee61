/*
 * Checks the trap from both sides: it counts heap allocations and locks made on its own thread
 * while in scope, and ignores those of other threads or made before it. Set-up that may allocate
 * stays ahead of the trap, and the counters are read before it goes out of scope. Expected
 * allocations are lower bounds, except where none may be counted.
 */
#include "support/AllocationTrap.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testing_support::ScopedAllocationTrap;

// The trap must be able to fail: these are the faults it exists to catch.
TEST(AllocationTrap, CatchesADeliberateAllocation)
{
    ScopedAllocationTrap trap;
    // One allocation for the vector object and one for its 100 ints make the expected two.
    auto p = std::make_unique<std::vector<int>>(100);
    EXPECT_GE(trap.getAllocations(), 2u);
}

TEST(AllocationTrap, CatchesJuceStringsAndArrays)
{
    juce::String kept; // outlives the trap, so the allocation cannot be optimised away
    {
        ScopedAllocationTrap trap;
        kept = juce::String("a string long enough to need the heap") + juce::String(kept.length());
        EXPECT_GE(trap.getAllocations(), 1u);
    }
    {
        juce::Array<int> values;
        ScopedAllocationTrap trap;
        values.add(1);
        EXPECT_GE(trap.getAllocations(), 1u);
    }
}

TEST(AllocationTrap, CatchesALock)
{
    if (!ScopedAllocationTrap::canDetectLocks())
        GTEST_SKIP() << "lock detection is off under ThreadSanitizer";

    std::mutex mutex;
    juce::CriticalSection section;
    ScopedAllocationTrap trap;
    {
        const std::lock_guard<std::mutex> lock(mutex);
    }
    {
        const juce::ScopedLock lock(section);
    }
    EXPECT_EQ(trap.getLocks(), 2u);
}

TEST(AllocationTrap, CountsOnlyTheArmedThreadAndOnlyWhileArmed)
{
    // 0 holds the other thread back, 1 says the trap is armed, 2 says the allocation is done; this
    // order puts the allocation inside the armed window.
    std::atomic<int> stage{0};
    std::thread other(
        [&]
        {
            while (stage.load() == 0)
                std::this_thread::yield();
            auto q = std::make_unique<std::vector<int>>(10);
            stage = 2;
        });

    {
        ScopedAllocationTrap trap;
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ(trap.getAllocations(), 0u) << "other threads are not watched";
    }

    other.join();
    ScopedAllocationTrap later;
    EXPECT_EQ(later.getAllocations(), 0u) << "allocations made while disarmed are not counted";
}
