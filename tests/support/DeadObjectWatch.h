#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace testing_support
{
/** Holds one object in storage of its own that outlives it: once destroyed, the storage is filled
    with a pattern, so a timer, posted call or thread that still writes to the dead object shows
    as a changed byte (a Release run says what broke instead of relying on a crash or ASan).

    A write is only seen while the storage is still held; destroy() and touchedBytes() belong to
    the test's own thread. */
template <typename Object>
class DeadObjectWatch
{
public:
    static constexpr unsigned char pattern = 0xA5;

    template <typename... Args>
    explicit DeadObjectWatch(Args&&... args)
        : storage(static_cast<unsigned char*>(::operator new(sizeof(Object), std::align_val_t(alignof(Object)))))
    {
        object = new (storage) Object(std::forward<Args>(args)...);
    }

    ~DeadObjectWatch()
    {
        destroy();
        ::operator delete(storage, std::align_val_t(alignof(Object)));
    }

    Object& get() noexcept { return *object; }
    bool isAlive() const noexcept { return object != nullptr; }

    /** Runs the destructor and fills the storage with the pattern. */
    void destroy()
    {
        if (object == nullptr)
            return;
        object->~Object();
        object = nullptr;
        std::fill(storage, storage + sizeof(Object), pattern);
    }

    /** How many bytes of the dead object's storage were written since destroy(). */
    int touchedBytes() const noexcept
    {
        if (object != nullptr)
            return 0;
        return (int)std::count_if(storage, storage + sizeof(Object), [](unsigned char b) { return b != pattern; });
    }

private:
    unsigned char* storage;
    Object* object = nullptr;

    DeadObjectWatch(const DeadObjectWatch&) = delete;
    DeadObjectWatch& operator=(const DeadObjectWatch&) = delete;
};
} // namespace testing_support
