#include "AllocationTrap.h"

#include <atomic>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELLICOR_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELLICOR_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLICOR_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLICOR_SANITIZER_ALLOCATOR 1
#endif

#if VELLICOR_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

#if !defined(VELLICOR_TSAN) && defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>
#define VELLICOR_TRAP_LOCKS 1
#endif

namespace
{
// Plain thread-locals with no constructors, so that reading them never allocates.
thread_local int armedDepth = 0;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;

void noteAllocation() noexcept
{
    if (armedDepth > 0)
        ++allocationCount;
}

} // namespace

#if VELLICOR_SANITIZER_ALLOCATOR
// The sanitizers own operator new/delete; their allocator calls this hook for every allocation,
// malloc included.
namespace
{
void onSanitizerMalloc(const volatile void*, std::size_t)
{
    noteAllocation();
}
void onSanitizerFree(const volatile void*) {}
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);
} // namespace
#elif defined(__GLIBC__)
// Interposes glibc's allocator for this executable. operator new, JUCE's HeapBlock and every
// container end up here, so nothing that allocates can hide from the trap.
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);

    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc(pointer, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        *result = __libc_memalign(alignment, size);
        return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
    }
}
#endif

#if VELLICOR_TRAP_LOCKS
// Interposes the libc mutex lock for this executable: a lock taken while armed is a violation.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // No function-local static: its guard could itself take a mutex. A racing first lookup
    // simply stores the same address twice.
    using LockFunction = int (*)(pthread_mutex_t*);
    static std::atomic<LockFunction> real{nullptr};

    auto function = real.load(std::memory_order_relaxed);
    if (function == nullptr)
    {
        function = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(function, std::memory_order_relaxed);
    }

    if (armedDepth > 0)
        ++lockCount;

    return function(mutex);
}
#endif

namespace testing_support
{
ScopedAllocationTrap::ScopedAllocationTrap() : allocationsAtStart(allocationCount), locksAtStart(lockCount)
{
    ++armedDepth;
}

ScopedAllocationTrap::~ScopedAllocationTrap()
{
    --armedDepth;
}

std::size_t ScopedAllocationTrap::getAllocations() const noexcept
{
    return allocationCount - allocationsAtStart;
}

std::size_t ScopedAllocationTrap::getLocks() const noexcept
{
    return lockCount - locksAtStart;
}

bool ScopedAllocationTrap::canDetectLocks() noexcept
{
#if VELLICOR_TRAP_LOCKS
    return true;
#else
    return false;
#endif
}
} // namespace testing_support
