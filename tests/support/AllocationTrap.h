#pragma once

#include <cstddef>

namespace testing_support
{
/** While an instance lives, every heap allocation and every pthread mutex lock on the current
    thread is counted as a violation. Arm it around audio callbacks: they must do neither.

    The test binary interposes the C allocator for this (or, under a sanitizer, uses its allocator
    hooks), so operator new, JUCE containers and plain malloc all count; other threads and
    unarmed code are not affected. Mutex detection is off under ThreadSanitizer, which owns the
    pthread interceptors.
*/
class ScopedAllocationTrap
{
public:
    ScopedAllocationTrap();
    ~ScopedAllocationTrap();

    std::size_t getAllocations() const noexcept;
    std::size_t getLocks() const noexcept;
    std::size_t getViolations() const noexcept { return getAllocations() + getLocks(); }

    static bool canDetectLocks() noexcept;

private:
    std::size_t allocationsAtStart, locksAtStart;
};
} // namespace testing_support
