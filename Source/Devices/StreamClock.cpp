/*
 * Provides the default time source as one shared, stateless object over JUCE's high-resolution
 * counter, constructed on the first call to system().
 */
#include "StreamClock.h"

namespace
{
class SystemStreamClock final : public StreamClock
{
public:
    juce::int64 now() const noexcept override { return juce::Time::getHighResolutionTicks(); }
    juce::int64 ticksPerSecond() const noexcept override { return juce::Time::getHighResolutionTicksPerSecond(); }
};
} // namespace

StreamClock& StreamClock::system() noexcept
{
    static SystemStreamClock clock;
    return clock;
}
